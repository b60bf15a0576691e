# Common settings for every target of the project.

function(zura_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(ZURA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WIN32)
    # Unicode Win32 APIs throughout; the core speaks UTF-8 and converts at the boundary.
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                 _WIN32_WINNT=0x0A00)
  endif()
endfunction()

# A static library of ours whose headers are included by their path from the project root.
function(zura_add_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  zura_target_defaults(${target})
endfunction()

# Every Windows program gets the manifest, the icon and the version resource
# (cmake/ZuraWindowsResources.cmake).
function(zura_add_executable target)
  add_executable(${target} ${ARGN})
  zura_target_defaults(${target})
  if(WIN32)
    zura_add_windows_resources(${target})
  endif()
endfunction()
