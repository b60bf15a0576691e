// The journal's names follow the rule a package's names follow (platform/windows_names.h): a name
// Windows would write otherwise or take for a device never stands in a journal, and where the
// system takes two spellings for one name, a journal that lists both does not read whole.

#include <gtest/gtest.h>

#include <string>

#include "platform/file_name_order.h"
#include "update/transaction/journal_text.h"

namespace zura {
namespace {

const std::string kBackup = "Backup.[v.1,25].01.01.26 10.00.00";
const std::string kHead = "ZuRa.Updater journal 2\r\nBackup=" + kBackup +
                          "\r\nVersion=1,25\r\nProgram stopped=1\r\nPresent=" + kBackup +
                          "\r\nPresent=ZuRa program.exe\r\nPresent=plugins\r\n";

// Such a name never reads: in the part before End the journal is damaged, after it the journal is
// read as ending there (a tear), the name left out.
TEST(JournalNames, RefusesNamesWindowsWouldWriteOtherwise) {
  ASSERT_EQ(ParseJournal(kHead + "Present=links.txt\r\nEnd\r\nAdding=data\r\n").state, JournalState::Complete);
  const struct {
    const char* what;
    std::string text;
    JournalState state;
  } cases[] = {
      {"an entry with a trailing dot", kHead + "Present=ZuRa.Updater.exe.\r\nEnd\r\n", JournalState::Damaged},
      {"an entry with a trailing space", kHead + "Present=links.txt \r\nEnd\r\n", JournalState::Damaged},
      {"an entry that is a device", kHead + "Present=nul.txt\r\nEnd\r\n", JournalState::Damaged},
      {"an added device", kHead + "End\r\nAdding=CON\r\n", JournalState::Complete},
      {"an added numbered device", kHead + "End\r\nAdding=com1.log\r\n", JournalState::Complete},
      {"an added name with a trailing dot", kHead + "End\r\nAdding=ZuRa.Updater.exe.\r\n", JournalState::Complete},
      {"an added name with a reserved character", kHead + "End\r\nAdding=what?\r\n", JournalState::Complete},
      {"ill-formed UTF-8", kHead + "End\r\nAdding=\xC3\r\n", JournalState::Complete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JournalReading reading = ParseJournal(c.text);
    EXPECT_EQ(reading.state, c.state);
    if (c.state == JournalState::Complete) {
      EXPECT_TRUE(reading.endsInATear);
      EXPECT_TRUE(reading.journal.addingNames.empty());
    }
  }
  for (const char* name : {"ZuRa.Updater.exe.", "nul.txt", "CON", "a "}) EXPECT_FALSE(IsJournalName(name)) << name;
  for (const char* name : {"ZuRa.Updater.exe", "links.txt", "CONFIG", ".hidden"})
    EXPECT_TRUE(IsJournalName(name)) << name;
}

TEST(JournalNames, TwoSpellingsOfOneNameAreRefusedWhereTheSystemTakesThemForOne) {
  if (!platform::SameFileName("a", "A")) GTEST_SKIP() << "this system tells names apart by case";
  EXPECT_EQ(ParseJournal(kHead + "Present=PLUGINS\r\nEnd\r\n").state, JournalState::Damaged);
  const JournalReading twice = ParseJournal(kHead + "End\r\nAdding=Data\r\nAdding=data\r\n");
  EXPECT_TRUE(twice.endsInATear);
  EXPECT_EQ(twice.journal.addingNames.size(), 1u);
  EXPECT_TRUE(ParseJournal(kHead + "End\r\nAdding=zura.updater.JOURNAL\r\n").endsInATear);
}

}  // namespace
}  // namespace zura
