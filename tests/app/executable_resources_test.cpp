// What the built Windows programs carry beside their code, read back out of the files themselves:
// the application manifest, the version resource and the main icon, as the build configured them.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/pe_resources.h"
#include "tests/support/test_support.h"
#include "tests/support/xml_reader.h"

namespace zura::test {
namespace {

const std::string kAsmV1 = "urn:schemas-microsoft-com:asm.v1";
const std::string kAsmV3 = "urn:schemas-microsoft-com:asm.v3";
const std::string kCompatibility = "urn:schemas-microsoft-com:compatibility.v1";
const std::string kSettings2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const std::string kSettings2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";

struct Program {
  const char* file;
  const char* executionLevel;
  bool isUpdater;
};

// The product (and its build for the stand-in, which the end-to-end tests run) asks for the rights
// to write its program folder; the tools and test programs run with the user's.
const Program kPrograms[] = {
    {"ZuRa.Updater.exe", "requireAdministrator", true},
    {"for-standin/ZuRa.Updater.exe", "requireAdministrator", true},
    {"zura-tool.exe", "asInvoker", false},
    {"ZuRa program.exe", "asInvoker", false},
    {"zura-ui-helper.exe", "asInvoker", false},
};

PeResources ResourcesOf(const Program& program) { return PeResources(ProgramsFolder() / program.file); }

const std::string& Attribute(const XmlElement& element, const std::string& name) {
  static const std::string kMissing = "(missing)";
  const auto found = element.attributes.find(name);
  return found == element.attributes.end() ? kMissing : found->second;
}

bool DeclaresAnywhere(const XmlElement& element, const std::string& localName) {
  if (element.localName == localName) return true;
  for (const auto& child : element.children) {
    if (DeclaresAnywhere(child, localName)) return true;
  }
  return false;
}

TEST(ExecutableManifest, DeclaresRightsSystemsCommonControlsAndDpiInEveryProgram) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.file);
    const PeResources resources = ResourcesOf(program);
    // Exactly one manifest: a second one (the toolchain's default, say) would leave the choice to
    // the loader.
    const auto names = resources.Names(ResourceKey::Id(kResourceTypeManifest));
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names.front(), ResourceKey::Id(1));
    const XmlElement assembly = ParseXml(*resources.Find(ResourceKey::Id(kResourceTypeManifest), ResourceKey::Id(1)));

    EXPECT_EQ(assembly.ns, kAsmV1);
    EXPECT_EQ(assembly.localName, "assembly");
    EXPECT_EQ(Attribute(assembly, "manifestVersion"), "1.0");
    EXPECT_EQ(Attribute(assembly.Child(kAsmV1, "assemblyIdentity"), "version"), ZURA_EXPECTED_VERSION_QUAD);

    const XmlElement& level = assembly.Child(kAsmV3, "trustInfo")
                                  .Child(kAsmV3, "security")
                                  .Child(kAsmV3, "requestedPrivileges")
                                  .Child(kAsmV3, "requestedExecutionLevel");
    EXPECT_EQ(Attribute(level, "level"), program.executionLevel);
    EXPECT_EQ(Attribute(level, "uiAccess"), "false");

    std::set<std::string> supported;
    for (const auto* os : assembly.Child(kCompatibility, "compatibility")
                              .Child(kCompatibility, "application")
                              .Children(kCompatibility, "supportedOS")) {
      supported.insert(Attribute(*os, "Id"));
    }
    EXPECT_EQ(supported, (std::set<std::string>{
                             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
                             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
                         }));

    const XmlElement& controls =
        assembly.Child(kAsmV1, "dependency").Child(kAsmV1, "dependentAssembly").Child(kAsmV1, "assemblyIdentity");
    EXPECT_EQ(Attribute(controls, "type"), "win32");
    EXPECT_EQ(Attribute(controls, "name"), "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(Attribute(controls, "version"), "6.0.0.0");
    EXPECT_EQ(Attribute(controls, "publicKeyToken"), "6595b64144ccf1df");
    EXPECT_EQ(Attribute(controls, "processorArchitecture"), "*");

    const XmlElement& settings = assembly.Child(kAsmV3, "application").Child(kAsmV3, "windowsSettings");
    EXPECT_EQ(settings.Child(kSettings2005, "dpiAware").text, "false");
    EXPECT_EQ(settings.Child(kSettings2016, "dpiAwareness").text, "unaware");
    // Not declared while the shell's moves the update relies on stop at 260 characters.
    EXPECT_FALSE(DeclaresAnywhere(assembly, "longPathAware"));
  }
}

TEST(ExecutableVersion, CarriesTheProjectVersionAndTheVendorsNames) {
  const std::uint16_t expected[4] = {ZURA_EXPECTED_VERSION_PARTS};
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.file);
    const PeResources resources = ResourcesOf(program);
    const auto block = resources.Find(ResourceKey::Id(kResourceTypeVersion), ResourceKey::Id(1));
    ASSERT_TRUE(block.has_value());
    VersionInfo info = ParseVersionInfo(*block);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(info.fileVersion[i], expected[i]) << i;
      EXPECT_EQ(info.productVersion[i], expected[i]) << i;
    }
    EXPECT_EQ(info.fileType, 1u);  // an application
    EXPECT_EQ(info.stringTable, "040904B0");
    EXPECT_EQ(info.translations, (std::vector<std::uint32_t>{0x04B00409u}));  // US English, UTF-16
    EXPECT_EQ(info.strings["FileVersion"], ZURA_EXPECTED_VERSION_QUAD);
    EXPECT_EQ(info.strings["ProductVersion"], ZURA_EXPECTED_PRODUCT_VERSION);
    EXPECT_EQ(info.strings["ProductName"], ZURA_EXPECTED_PRODUCT_NAME);
    EXPECT_EQ(info.strings["CompanyName"], ZURA_EXPECTED_COMPANY_NAME);
    EXPECT_EQ(info.strings["LegalCopyright"], ZURA_EXPECTED_COPYRIGHT);
    const std::string file = std::filesystem::path(program.file).filename().string();
    EXPECT_EQ(info.strings["OriginalFilename"], file);
    EXPECT_FALSE(info.strings["FileDescription"].empty());

    // Whoever looks at the file's properties before shipping sees that it trusts the public test key.
    const bool saysTestKey = info.strings["FileDescription"].find("test key") != std::string::npos;
    const bool special = (info.fileFlags & 0x20u) != 0;  // VS_FF_SPECIALBUILD
    if (program.isUpdater) {
      EXPECT_TRUE(info.strings["FileDescription"].starts_with(ZURA_EXPECTED_UPDATER_DESCRIPTION));
      EXPECT_EQ(saysTestKey, ZURA_EXPECTED_TEST_KEY);
      EXPECT_EQ(special, ZURA_EXPECTED_TEST_KEY);
      EXPECT_EQ(info.strings.contains("SpecialBuild"), ZURA_EXPECTED_TEST_KEY);
    } else {
      EXPECT_FALSE(saysTestKey);
      EXPECT_FALSE(special);
    }
  }
}

// GRPICONDIR entries, as the group resource lists the images of one icon.
struct IconEntry {
  int size;
  int bitCount;
  std::uint32_t bytes;
  std::uint16_t id;
};

std::vector<IconEntry> IconEntries(const std::string& group) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(group.at(at)) |
                                      static_cast<unsigned char>(group.at(at + 1)) << 8);
  };
  EXPECT_EQ(u16(0), 0);
  EXPECT_EQ(u16(2), 1);  // an icon, not a cursor
  std::vector<IconEntry> entries;
  for (std::size_t i = 0, count = u16(4); i < count; ++i) {
    const std::size_t at = 6 + 14 * i;
    const int width = static_cast<unsigned char>(group.at(at));
    entries.push_back({width == 0 ? 256 : width, u16(at + 6),
                       static_cast<std::uint32_t>(u16(at + 8) | u16(at + 10) << 16), u16(at + 12)});
  }
  return entries;
}

TEST(ExecutableIcon, TheMainIconHoldsEachSizeAsAnImageOfItsOwn) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.file);
    const PeResources resources = ResourcesOf(program);
    // The window class loads the icon by this name.
    const auto group = resources.Find(ResourceKey::Id(kResourceTypeGroupIcon), ResourceKey::Named("MAINICON"));
    ASSERT_TRUE(group.has_value());
    std::set<int> sizes;
    for (const auto& entry : IconEntries(*group)) {
      SCOPED_TRACE(entry.size);
      sizes.insert(entry.size);
      EXPECT_EQ(entry.bitCount, 32);
      const auto image = resources.Find(ResourceKey::Id(kResourceTypeIcon), ResourceKey::Id(entry.id));
      ASSERT_TRUE(image.has_value());
      ASSERT_EQ(image->size(), entry.bytes);
      if (entry.size == 256) {
        EXPECT_EQ(image->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      } else {
        // A bitmap header of the entry's width and twice its height (image and mask).
        ASSERT_GE(image->size(), 40u);
        EXPECT_EQ(static_cast<unsigned char>((*image)[0]), 40);
        EXPECT_EQ(static_cast<unsigned char>((*image)[4]), entry.size);
        EXPECT_EQ(static_cast<unsigned char>((*image)[8]), 2 * entry.size);
      }
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
  }
}

}  // namespace
}  // namespace zura::test
