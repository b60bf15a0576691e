// Writes the seed corpus of the unpack fuzzer: the kinds of archive the tests build.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zip/zip_builder.h"

using zura::test::ArchiveOptions;
using zura::test::BuildZip;
using zura::test::FixtureEntry;

// Builds a list of named archives in memory, adds one cut from the first of them, and then writes
// each to the folder given as the only argument, with the seed's name as its file name. Nothing is
// read from the disk, so the same build gives the same seeds on each run if BuildZip is
// deterministic. A wrong argument count ends with 2 before anything is created.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  // Makes missing parent folders too and accepts a folder that is already there; a failure throws,
  // and nothing here catches it.
  std::filesystem::create_directories(folder);
  // 56 bytes with the newline; the first seed's bin/a.dll holds it twice, 112 bytes, so its second
  // half repeats the first.
  const std::string text = "The quick brown fox jumps over the lazy dog. 0123456789\n";
  // Names must differ, since a later seed of the same name would overwrite the earlier file.
  // "plain" must stay first: the truncated seed is cut from index 0.
  std::vector<std::pair<std::string, std::string>> seeds = {
      {"plain", BuildZip({{.name = "bin/a.dll", .content = text + text},
                          {.name = "data/", .content = "", .method = 0, .externalAttributes = 0x10},
                          {.name = "readme.txt", .content = text, .method = 0}})},
      {"descriptors", BuildZip({{.name = "a.txt", .content = text, .dataDescriptor = true},
                                {.name = "b.txt", .content = text, .dataDescriptor = true, .descriptorSignature = false},
                                {.name = "c.txt", .content = text, .method = 0, .dataDescriptor = true}})},
      {"encrypted", BuildZip({{.name = "s.txt", .content = text, .password = "secret"},
                              {.name = "t.txt", .content = text, .method = 0, .password = "secret",
                               .dataDescriptor = true}})},
      {"zip64", BuildZip({{.name = "w.txt", .content = text, .zip64 = true}}, {.zip64End = true})},
      {"junk", BuildZip({{.name = "j.txt", .content = text}}, {.prefix = "MZ stub", .suffix = "tail"})},
      {"no-directory", BuildZip({{.name = "x/y.txt", .content = text}, {.name = "z.txt", .content = text,
                                 .dataDescriptor = true}}, {.centralDirectory = false})},
      {"methods", BuildZip({{.name = "d64", .content = "x", .method = 9, .rawData = "\x03"},
                            {.name = "bad-crc", .content = text, .crc = 1},
                            {.name = "names/\x81/../..\\x:y", .content = "n"}})},
      {"utf8", BuildZip({{.name = "\xC3\xBC.txt", .content = "u", .extraFlags = 0x0800}})},
      // The manifest's name as it would be written: another case, a dot Windows drops, a Unicode
      // path field; and names a signed package may not have.
      {"manifest-names",
       BuildZip({{.name = "zura.updater.MANIFEST", .content = "m", .method = 0},
                 {.name = "ZuRa.Updater.manifest.", .content = "m", .method = 0},
                 {.name = "other.txt",
                  .content = "m",
                  .extra = zura::test::UnicodePathExtra("other.txt", "ZuRa.Updater.manifest")},
                 {.name = "ZuRa.Updater.manifest", .content = "ZuRa manifest 1\n", .method = 0}})},
      {"windows-names", BuildZip({{.name = "Readme.txt", .content = text}, {.name = "README.TXT", .content = "r"},
                                  {.name = "nul.txt", .content = "n"}, {.name = "bin./a.dll", .content = "a"}})},
      // Names the unpacker itself uses for its temporary files, as a folder and as a file.
      {"temporary-names", BuildZip({{.name = "zura~1.tmp/zura~0.tmp", .content = text},
                                    {.name = "zura~2.tmp", .content = text, .crc = 1}})},
  };
  // A copy, not a reference, because emplace_back may reallocate the vector and move its elements.
  const std::string whole = seeds[0].second;
  // The division rounds down: 301 bytes would leave 150. A ZIP's end record stands at its end, so
  // this half has lost it.
  seeds.emplace_back("truncated", whole.substr(0, whole.size() / 2));
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps Windows from turning each 0x0A byte into 0x0D 0x0A, which would shift the
    // archive's offsets. An existing file of that name is replaced.
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  return 0;
}
