#!/usr/bin/env bash
# Sourced by the end-to-end test scripts, which define helper (zura-ui-helper) and fail.

# Closes the sign-in window as its title bar's close button would. Once in a long while under
# Wine the first close command is not acted on (seen once in CI, never here); a person would click
# again, and so does this, saying so.
close_sign_in_window() {
  helper close "Authorize" >/dev/null || fail "could not close the sign-in window"
  helper gone "Authorize" 5000 && return 0
  echo "the sign-in window stayed after the close command; closing it again" >&2
  helper find "ZuRa Updater" 1000 >&2 || true
  helper close "Authorize" >/dev/null || fail "could not close the sign-in window"
  helper gone "Authorize" 10000 || fail "the sign-in window stayed"
}
