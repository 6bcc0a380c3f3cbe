#include "platform/storage/SlotFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "support/FreshSandbox.hpp"

namespace tarvolin::platform {
namespace {

// In a folder of its own, so that no other test, nor a repetition, finds the file.
std::filesystem::path slotPath(const std::string& name) {
  return testing::freshFolder() / name;
}

std::string fileBytes(const std::filesystem::path& file) {
  return readFile(file).value_or(std::string());
}

void putBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SlotFile, TheNewestIntactRecordWinsAndSurvivesReopening) {
  const auto file = slotPath("newest.slots");
  EXPECT_FALSE(SlotFile(file).recordAtOpen());
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing made by reading
  {
    SlotFile slots(file);
    for (const char* record : {"one", "two", "three", "", "five"}) {
      ASSERT_TRUE(slots.write(record)) << record;
      EXPECT_EQ(SlotFile(file).recordAtOpen(), record);
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, static_cast<off_t>(2 * SlotFile::kSlotUnit));

  // A reopened file goes on after its newest record, never over it.
  SlotFile reopened(file);
  ASSERT_TRUE(reopened.write("six"));
  EXPECT_EQ(SlotFile(file).recordAtOpen(), "six");
  ASSERT_TRUE(reopened.write("seven"));
  EXPECT_EQ(SlotFile(file).recordAtOpen(), "seven");
}

TEST(SlotFile, AWriteCutShortOrDamagedFallsBackToTheOtherSlot) {
  const auto file = slotPath("torn.slots");
  const std::string older = "older record, written in full";
  const std::string newer = "newer record that the damage hits";
  std::string before, after;
  {
    SlotFile slots(file);
    ASSERT_TRUE(slots.write("oldest"));
    ASSERT_TRUE(slots.write(older));
    before = fileBytes(file);
    ASSERT_TRUE(slots.write(newer));  // over "oldest", in the first slot
    after = fileBytes(file);
  }
  const std::size_t written = SlotFile::kHeaderSize + newer.size();
  const struct {
    const char* name;
    std::function<std::string()> damage;
  } cases[] = {
      {"only the first byte written", [&] { return after.substr(0, 1) + before.substr(1); }},
      {"half of the header written", [&] { return after.substr(0, 10) + before.substr(10); }},
      {"cut in the record",
       [&] { return after.substr(0, written / 2) + before.substr(written / 2); }},
      {"the last byte missing",
       [&] { return after.substr(0, written - 1) + before.substr(written - 1); }},
      {"a bit flipped in the record",
       [&] {
         auto bytes = after;
         bytes[SlotFile::kHeaderSize + 3] ^= 0x10;
         return bytes;
       }},
      {"a bit flipped in the sequence number",
       [&] {
         auto bytes = after;
         bytes[9] ^= 0x01;
         return bytes;
       }},
      {"the length made larger",
       [&] {
         auto bytes = after;
         bytes[4] = static_cast<char>(bytes[4] + 1);
         return bytes;
       }},
      {"the slot zeroed",
       [&] { return std::string(SlotFile::kSlotUnit, '\0') + after.substr(SlotFile::kSlotUnit); }},
  };
  for (const auto& c : cases) {
    putBytes(file, c.damage());
    SlotFile reopened(file);
    EXPECT_EQ(reopened.recordAtOpen(), older) << c.name;
    EXPECT_FALSE(reopened.unreadableAtOpen()) << c.name;
    // The next write goes into the damaged slot, never over the record that stood.
    ASSERT_TRUE(reopened.write("next")) << c.name;
    EXPECT_EQ(SlotFile(file).recordAtOpen(), "next") << c.name;
    EXPECT_NE(fileBytes(file).find(older), std::string::npos) << c.name;
  }

  // Both slots damaged: no record, and the file says it holds something it cannot read.
  auto bytes = after;
  bytes[SlotFile::kHeaderSize + 1] ^= 0x10;
  bytes[SlotFile::kSlotUnit + SlotFile::kHeaderSize + 1] ^= 0x10;
  putBytes(file, bytes);
  SlotFile damaged(file);
  EXPECT_FALSE(damaged.recordAtOpen());
  EXPECT_TRUE(damaged.unreadableAtOpen());
}

TEST(SlotFile, ARecordLargerThanASlotGrowsTheFileAndAnOddLayoutIsRebuilt) {
  const auto file = slotPath("grow.slots");
  const std::string large(3 * SlotFile::kSlotUnit, 'x');
  {
    SlotFile slots(file);
    ASSERT_TRUE(slots.write("small"));
    ASSERT_TRUE(slots.write(large));
    EXPECT_EQ(SlotFile(file).recordAtOpen(), large);
    EXPECT_EQ(std::filesystem::file_size(file), 2 * 4 * SlotFile::kSlotUnit);
    ASSERT_TRUE(slots.write("small again"));
    ASSERT_TRUE(slots.write("and again"));
  }
  EXPECT_EQ(SlotFile(file).recordAtOpen(), "and again");

  // A file cut to a size that is not two slots: the first slot's record still reads, and the
  // next write puts the file back in shape.
  const auto cutFile = slotPath("cut.slots");
  {
    SlotFile slots(cutFile);
    ASSERT_TRUE(slots.write("in the first slot"));
    ASSERT_TRUE(slots.write("in the second slot"));
  }
  std::filesystem::resize_file(cutFile, SlotFile::kSlotUnit + 100);
  SlotFile cut(cutFile);
  EXPECT_EQ(cut.recordAtOpen(), "in the first slot");
  ASSERT_TRUE(cut.write("after the cut"));
  EXPECT_EQ(SlotFile(cutFile).recordAtOpen(), "after the cut");
  EXPECT_EQ(std::filesystem::file_size(cutFile), 2 * SlotFile::kSlotUnit);
}

TEST(SlotFile, ReplaceLeavesNoEarlierRecordInTheFile) {
  const auto file = slotPath("replace.slots");
  SlotFile slots(file);
  ASSERT_TRUE(slots.write("first secret"));
  ASSERT_TRUE(slots.write("second secret"));
  ASSERT_TRUE(slots.replace(std::string_view("kept")));
  EXPECT_EQ(SlotFile(file).recordAtOpen(), "kept");
  auto bytes = fileBytes(file);
  EXPECT_EQ(bytes.find("secret"), std::string::npos);

  ASSERT_TRUE(slots.write("third secret"));
  ASSERT_TRUE(slots.replace(std::nullopt));
  SlotFile emptied(file);
  EXPECT_FALSE(emptied.recordAtOpen());
  EXPECT_FALSE(emptied.unreadableAtOpen());
  bytes = fileBytes(file);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);

  // Writes go on as before.
  ASSERT_TRUE(slots.write("later"));
  EXPECT_EQ(SlotFile(file).recordAtOpen(), "later");
}

TEST(SlotFile, ChecksumIsCrc32c) {
  // The check value of the Castagnoli polynomial.
  EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(crc32c("6789", crc32c("12345")), 0xE3069283u);
  EXPECT_EQ(crc32c(""), 0u);
  // The iSCSI test vectors: whole words and a tail of single bytes.
  EXPECT_EQ(crc32c(std::string(32, '\0')), 0x8A9136AAu);
  EXPECT_EQ(crc32c(std::string(32, '\xFF')), 0x62A8AB43u);
  EXPECT_EQ(crc32c(std::string(35, 'x')),
            crc32c(std::string(3, 'x'), crc32c(std::string(32, 'x'))));
}

}  // namespace
}  // namespace tarvolin::platform
