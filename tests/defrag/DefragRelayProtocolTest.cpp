// The byte format between the page and its elevated helper: every record kind
// survives the trip in pieces of any size, a broken stream yields nothing, and
// the helper's command line accepts only what the page itself would write.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "defrag/DefragRelayProtocol.h"

namespace kx {
namespace {

RelayVolume SampleVolume() {
  return {
      7, 1'000'000'000'000, 12, -3, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
      42};
}

std::vector<RelayRecord> SampleRecords() {
  std::vector<RelayRecord> records;
  RelayRecord phase{RelayKind::Phase, SampleVolume()};
  records.push_back(phase);
  records.push_back({RelayKind::Phase});  // the library passed no record
  records.push_back({RelayKind::Move, std::nullopt, 5, 1234567890123, -1});
  records.push_back({RelayKind::Analysis, SampleVolume()});
  records.push_back({RelayKind::Debug, std::nullopt, 1, 0, 0, "Could not open '\\\\?\\C:' (code 5)"});
  records.push_back({RelayKind::Debug, std::nullopt, 2, 0, 0, std::string("a\0b\xff", 4)});
  records.push_back({RelayKind::Draw, SampleVolume(), 10, 20, 3});
  records.push_back({RelayKind::Clear});
  records.push_back({RelayKind::End});
  records.push_back({RelayKind::Stop});
  return records;
}

void ExpectSame(const RelayRecord& a, const RelayRecord& b) {
  EXPECT_EQ(a.kind, b.kind);
  ASSERT_EQ(a.volume.has_value(), b.volume.has_value());
  if (a.volume) {
    EXPECT_EQ(a.volume->phase, b.volume->phase);
    EXPECT_EQ(a.volume->totalClusters, b.volume->totalClusters);
    EXPECT_EQ(a.volume->countDirectories, b.volume->countDirectories);
    EXPECT_EQ(a.volume->countAllFiles, b.volume->countAllFiles);
    EXPECT_EQ(a.volume->countAllClusters, b.volume->countAllClusters);
    EXPECT_EQ(a.volume->phaseTodo, b.volume->phaseTodo);
    EXPECT_EQ(a.volume->phaseDone, b.volume->phaseDone);
  }
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(a.third, b.third);
  EXPECT_EQ(a.text, b.text);
}

TEST(RelayRecords, EveryKindArrivesWholeWhateverThePiecesTheBytesComeIn) {
  const std::vector<RelayRecord> sent = SampleRecords();
  std::string bytes;
  for (const RelayRecord& r : sent) EncodeRelayRecord(r, bytes);

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{81}, bytes.size()}) {
    SCOPED_TRACE(piece);
    RelayDecoder decoder;
    std::vector<RelayRecord> received;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      decoder.Feed(std::string_view(bytes).substr(at, piece));
      while (auto r = decoder.Next()) received.push_back(*r);
    }
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) ExpectSame(sent[i], received[i]);
    EXPECT_FALSE(decoder.Broken());
    EXPECT_EQ(decoder.Pending(), 0u);
  }
}

TEST(RelayRecords, AVolumeRecordGivesBackTheContractFieldsAndZerosElsewhere) {
  DefragVolumeData data{};
  SampleVolume().CopyTo(data);
  EXPECT_EQ(data.Phase, 7);
  EXPECT_EQ(data.TotalClusters, 1'000'000'000'000);
  EXPECT_EQ(data.PhaseDone, 42);
  for (unsigned char b : data.Reserved1) EXPECT_EQ(b, 0);
  const RelayVolume back = RelayVolume::From(data);
  EXPECT_EQ(back.countAllClusters, SampleVolume().countAllClusters);
  EXPECT_EQ(back.phaseTodo, SampleVolume().phaseTodo);
}

TEST(RelayRecords, AnOverlongTextIsCutToTheLimit) {
  std::string bytes;
  EncodeRelayRecord({RelayKind::Debug, std::nullopt, 1, 0, 0, std::string(kRelayMaxText + 100, 'x')}, bytes);
  RelayDecoder decoder;
  decoder.Feed(bytes);
  const auto record = decoder.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text.size(), kRelayMaxText);
}

TEST(RelayRecords, ABrokenStreamGivesNothingMore) {
  std::string good;
  EncodeRelayRecord({RelayKind::Clear}, good);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string unknownKind = good;
  unknownKind[4] = 9;
  std::string badFlag = good;
  badFlag[5] = 2;
  std::string tooShort = good;
  tooShort[0] = 3;
  std::string tooLong = good;
  tooLong[3] = 0x7F;
  const Case cases[] = {{"unknown kind", unknownKind},
                        {"record flag neither 0 nor 1", badFlag},
                        {"length below a record's", tooShort},
                        {"length past the text limit", tooLong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayDecoder decoder;
    decoder.Feed(c.bytes + good);
    EXPECT_FALSE(decoder.Next());
    EXPECT_TRUE(decoder.Broken());
    decoder.Feed(good);
    EXPECT_FALSE(decoder.Next());
  }
}

TEST(WorkerCommandLine, ThePagesOwnParametersParseBack) {
  const WorkerArguments sent{std::wstring(kRelayPipePrefix) + L"0123456789abcdefABCDEF0123456789", L"c:\\", 4242};
  const std::wstring parameters = WorkerParameters(sent);
  // As the system splits it: the program's name, then the parameters at spaces.
  std::vector<std::wstring> parts{L"Kestralix.exe"};
  std::size_t start = 0;
  for (std::size_t space; (space = parameters.find(L' ', start)) != std::wstring::npos; start = space + 1)
    parts.push_back(parameters.substr(start, space - start));
  parts.push_back(parameters.substr(start));
  std::vector<const wchar_t*> argv;
  for (const auto& p : parts) argv.push_back(p.c_str());
  const auto parsed = ParseWorkerArguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pipeName, sent.pipeName);
  EXPECT_EQ(parsed->drive, sent.drive);
  EXPECT_EQ(parsed->pageProcessId, 4242u);
}

TEST(WorkerCommandLine, AnythingElseIsRefused) {
  const std::wstring pipe = std::wstring(kRelayPipePrefix) + L"00ff";
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
  };
  const Case cases[] = {
      {"no switch", {L"k.exe", L"/mini", pipe, L"c:\\", L"12"}},
      {"missing id", {L"k.exe", L"/defragworker", pipe, L"c:\\"}},
      {"extra argument", {L"k.exe", L"/defragworker", pipe, L"c:\\", L"12", L"x"}},
      {"another pipe", {L"k.exe", L"/defragworker", L"\\\\.\\pipe\\other", L"c:\\", L"12"}},
      {"pipe without its token", {L"k.exe", L"/defragworker", std::wstring(kRelayPipePrefix), L"c:\\", L"12"}},
      {"pipe token not hex", {L"k.exe", L"/defragworker", pipe + L"\\..", L"c:\\", L"12"}},
      {"image file", {L"k.exe", L"/defragworker", pipe, L"c:\\disk.img", L"12"}},
      {"drive without backslash", {L"k.exe", L"/defragworker", pipe, L"c:", L"12"}},
      {"drive not a letter", {L"k.exe", L"/defragworker", pipe, L"1:\\", L"12"}},
      {"id zero", {L"k.exe", L"/defragworker", pipe, L"c:\\", L"0"}},
      {"id not a number", {L"k.exe", L"/defragworker", pipe, L"c:\\", L"12a"}},
      {"id too large", {L"k.exe", L"/defragworker", pipe, L"c:\\", L"4294967296"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const wchar_t*> argv;
    for (const auto& a : c.args) argv.push_back(a.c_str());
    EXPECT_FALSE(ParseWorkerArguments(static_cast<int>(argv.size()), argv.data()));
  }
}

TEST(VolumeRoot, OnlyADriveRootIsALiveVolume) {
  EXPECT_TRUE(IsVolumeRoot(L"c:\\"));
  EXPECT_TRUE(IsVolumeRoot(L"Z:\\"));
  EXPECT_FALSE(IsVolumeRoot(L"c:"));
  EXPECT_FALSE(IsVolumeRoot(L"c:\\disk.img"));
  EXPECT_FALSE(IsVolumeRoot(L"\\\\server\\share"));
  EXPECT_FALSE(IsVolumeRoot(L""));
}

}  // namespace
}  // namespace kx
