/*
 * Checks how a registry key path is built from a host executable's path, and how a chat options
 * record starts out. RegistryBaseKey keeps only the directory part of the path, turns its
 * backslashes into bars, and puts it between a fixed prefix and a trailing backslash. TChatOptions
 * takes that base and appends its own key name. It also creates seven separate font records, each
 * with colour zero.
 */
#include "presentation/ChatOptions.h"

#include <gtest/gtest.h>

#include <set>

#include "presentation/VOQRegistryManager.h"

namespace murmo {
namespace {

// The file name is dropped and the directory kept with its final separator, so "C:\Program
// Files\Browser\browser.exe" becomes "C:|Program Files|Browser|". Forward slashes are left as they
// are. A bare file name has an empty directory, which leaves the prefix followed directly by the
// trailing backslash.
TEST(RegistryBaseKey, DirectoryOfTheHostWithBarsForBackslashes) {
  EXPECT_EQ(RegistryBaseKey("C:\\Program Files\\Browser\\browser.exe"),
            "\\Software\\NorvaneOnline\\C:|Program Files|Browser|\\");
  EXPECT_EQ(RegistryBaseKey("D:\\a\\b\\c\\d\\host.exe"),
            "\\Software\\NorvaneOnline\\D:|a|b|c|d|\\");
  EXPECT_EQ(RegistryBaseKey("/usr/lib/murmo/murmo-host"),
            "\\Software\\NorvaneOnline\\/usr/lib/murmo/\\");
  EXPECT_EQ(RegistryBaseKey("host.exe"), "\\Software\\NorvaneOnline\\\\");
}

// Only the directory goes into the key, so two executables in the same folder share one key.
TEST(RegistryBaseKey, HostsInDifferentDirectoriesGetDifferentKeys) {
  EXPECT_NE(RegistryBaseKey("C:\\One\\browser.exe"), RegistryBaseKey("C:\\Two\\browser.exe"));
  EXPECT_EQ(RegistryBaseKey("C:\\One\\browser.exe"), RegistryBaseKey("C:\\One\\other.exe"));
}

TEST(ChatOptions, SevenDistinctEmptySlotsAndTheKey) {
  const TChatOptions Options(RegistryBaseKey("C:\\Apps\\browser.exe"));
  // Putting the pointers into a set merges any slot that is shared, so a size of seven shows that
  // each font record is its own object.
  const std::set<const TFontRecord*> Slots = {Options.regularFont.get(), Options.privateFont.get(),
                                              Options.serverFont.get(),  Options.actionFont.get(),
                                              Options.spareFont.get(),   Options.noticeFont.get(),
                                              Options.urlFont.get()};
  EXPECT_EQ(Slots.size(), 7u);
  for (const TFontRecord* Slot : Slots) {
    ASSERT_NE(Slot, nullptr);
    EXPECT_EQ(Slot->Color, 0u);
  }
  EXPECT_EQ(Options.RegistryKey, "\\Software\\NorvaneOnline\\C:|Apps|\\ChatOptions");
}

}  // namespace
}  // namespace murmo
