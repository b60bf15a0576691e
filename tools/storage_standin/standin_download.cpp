// The stand-in's download: /2/files/download by path, id or revision, the whole file or one range,
// streamed from disk block by block, with the download's fault switches.

#include <algorithm>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

#include "tools/storage_standin/standin_replies.h"
#include "tools/storage_standin/standin_server.h"
#include "tools/storage_standin/standin_text.h"

namespace zura::standin {

namespace {

// [first, one past the last) of a single range, or nothing when it cannot be satisfied.
std::optional<std::pair<std::uint64_t, std::uint64_t>> SatisfiableRange(const httplib::Range& range,
                                                                        std::uint64_t size) {
  if (size == 0) return std::nullopt;
  const auto [first, last] = range;
  if (first < 0) {  // "bytes=-N": the last N bytes
    if (last <= 0) return std::nullopt;
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
    return std::make_pair(size - count, size);
  }
  const auto from = static_cast<std::uint64_t>(first);
  if (from >= size) return std::nullopt;
  const std::uint64_t to = last < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(last) + 1, size);
  if (to <= from) return std::nullopt;
  return std::make_pair(from, to);
}

}  // namespace

void StorageStandin::Impl::Download(const httplib::Request& req, httplib::Response& res) {
  std::optional<Call> call = Begin(req, res);
  if (!call) return;
  // The content endpoints take their argument in a header; a form Content-Type (libcurl's default
  // for a POST) is refused, as the service refuses it.
  const std::string contentType = req.get_header_value("Content-Type");
  if (!contentType.empty() && contentType != "application/octet-stream" && contentType != "text/plain" &&
      contentType != "text/plain; charset=utf-8" && contentType != "application/octet-stream; charset=utf-8") {
    return SetBadRequest(res, req.path,
                         "Bad HTTP \"Content-Type\" header: \"" + contentType +
                             "\".  Expecting one of \"application/octet-stream\", \"text/plain; charset=utf-8\".");
  }
  if (!Authorized(req, res, *call)) return;
  if (!req.has_header("Dropbox-API-Arg")) {
    return SetBadRequest(res, req.path, "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
  }
  const std::string argumentText = req.get_header_value("Dropbox-API-Arg");
  // A header carries ASCII only: the argument escapes everything else as \uXXXX.
  if (std::any_of(argumentText.begin(), argumentText.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x7F; })) {
    return SetBadRequest(res, req.path, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
  }
  const json argument = json::parse(argumentText, nullptr, false);
  if (!argument.is_object() || !argument.contains("path") || !argument["path"].is_string()) {
    return SetBadRequest(res, req.path, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
  }
  if (call->faulted && call->settings.faults.downloadError) return SetEndpointError(res, PathNotFound());

  const std::optional<fs::path> relative = FindItem(call->settings, argument["path"]);
  if (!relative) return SetEndpointError(res, PathNotFound());
  const fs::path full = call->settings.root / *relative;
  if (fs::is_directory(full)) return SetEndpointError(res, {{".tag", "path"}, {"path", {{".tag", "not_file"}}}});
  std::error_code error;
  const std::uint64_t size = fs::file_size(full, error);
  if (error) return SetEndpointError(res, PathNotFound());

  json metadata = FileEntry(call->settings, *relative, full, size);
  res.set_header("Dropbox-API-Result", metadata.dump(-1, ' ', true));
  Stream(req, res, *call, full, size);
  CountDownloadOf(*call, *relative, full);
}

void StorageStandin::Impl::Stream(const httplib::Request& req, httplib::Response& res, const Call& call,
                                  const fs::path& full, std::uint64_t size) {
  // Our own answer to the ranges: cpp-httplib's is kept from the reply (RouteApi).
  const httplib::Ranges& ranges = req.ranges;

  std::uint64_t start = 0;
  std::uint64_t end = size;  // one past the last byte
  // Several ranges get the whole file, as from a server that does not do multi-range.
  const bool partial = ranges.size() == 1 && !(call.faulted && call.settings.faults.ignoreRange);
  if (partial) {
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> range =
        call.faulted && call.settings.faults.refuseRanges ? std::nullopt : SatisfiableRange(ranges[0], size);
    if (!range) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    std::tie(start, end) = *range;
  }

  struct Source {
    std::ifstream file;
    std::uint64_t position = 0;  // of the file
    std::uint64_t sent = 0;      // body bytes written so far
    std::vector<char> buffer;
  };
  auto source = std::make_shared<Source>();
  source->file.open(full, std::ios::binary);
  if (!source->file) return SetEndpointError(res, PathNotFound());
  source->buffer.resize(std::max<std::size_t>(call.settings.blockSize, 1));
  const std::int64_t cutAfter = call.faulted ? call.settings.faults.cutAfter : -1;
  // The byte of the file to change on its way, when the fault asks for it; none (size) otherwise.
  const std::uint64_t corrupted =
      partial && end < size && call.faulted && call.settings.faults.corruptRanges ? start + (end - start) / 2 : size;
  const std::chrono::milliseconds slow = call.faulted ? call.settings.faults.slow : std::chrono::milliseconds(0);
  const std::string endpoint = req.path;

  // Writes one block of [from, limit) and answers false to end the reply (cutting the connection).
  auto writeBlock = [this, source, cutAfter, slow, endpoint, corrupted](std::uint64_t from, std::uint64_t limit,
                                                                        httplib::DataSink& sink) {
    if (cutAfter >= 0 && source->sent >= static_cast<std::uint64_t>(cutAfter)) return false;
    Wait(slow);
    if (stopping_) return false;
    std::uint64_t want = std::min<std::uint64_t>(limit - from, source->buffer.size());
    if (cutAfter >= 0) want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(cutAfter) - source->sent);
    if (source->position != from) {
      source->file.clear();
      if (!source->file.seekg(static_cast<std::streamoff>(from))) return false;
      source->position = from;
    }
    source->file.read(source->buffer.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(source->file.gcount());
    if (got == 0) return false;  // the file shrank underneath us
    if (corrupted >= from && corrupted < from + got) source->buffer[static_cast<std::size_t>(corrupted - from)] ^= 0x5A;
    source->position += got;
    source->sent += got;
    // Counted before the bytes go out, so a client that has them finds them counted; a write
    // that fails takes them back.
    AddBytesSent(endpoint, static_cast<std::int64_t>(got));
    if (sink.write(source->buffer.data(), got)) return true;
    AddBytesSent(endpoint, -static_cast<std::int64_t>(got));
    return false;
  };

  res.set_header("Accept-Ranges", "bytes");
  if (partial) {
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
  } else {
    res.status = 200;
  }
  if (call.settings.chunked) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [writeBlock, start, end](std::size_t offset, httplib::DataSink& sink) {
                                       const std::uint64_t from = start + offset;
                                       if (from >= end) {
                                         sink.done();
                                         return true;
                                       }
                                       return writeBlock(from, end, sink);
                                     });
  } else if (end == start) {
    res.set_content("", "application/octet-stream");
  } else {
    res.set_content_provider(static_cast<std::size_t>(end - start), "application/octet-stream",
                             [writeBlock, start, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return writeBlock(start + offset, end, sink);
                             });
  }
}

void StorageStandin::Impl::CountDownloadOf(const Call& call, const fs::path& relative, const fs::path& full) {
  const int after = call.faulted ? call.settings.faults.changeRevisionAfter : 0;
  if (after <= 0) return;
  {
    std::lock_guard lock(mutex_);
    if (++downloadsTowardsChange_[GenericUtf8(relative)] != after) return;
  }
  // Appended, not rewritten: the reply being made reads only bytes it knew, so it keeps serving
  // the content it began with, while every later request meets the new one.
  std::ofstream(full, std::ios::binary | std::ios::app).put('+');
}

}  // namespace zura::standin
