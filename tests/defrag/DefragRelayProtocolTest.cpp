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

// Holds the signed 64-bit extremes, so any field narrowed or sign-lost on the wire shows up in the
// round trip.
RelayVolume SampleVolume() {
  return {
      7, 1'000'000'000'000, 12, -3, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
      42};
}

std::vector<RelayRecord> SampleRecords() {
  std::vector<RelayRecord> records;
  RelayRecord phase{RelayKind::Phase, SampleVolume()};
  records.push_back(phase);
  // A Phase with no volume checks that a record's absence is carried, not just its contents.
  records.push_back({RelayKind::Phase});  // the library passed no record
  records.push_back({RelayKind::Move, std::nullopt, 5, 1234567890123, -1});
  records.push_back({RelayKind::Analysis, SampleVolume()});
  records.push_back({RelayKind::Debug, std::nullopt, 1, 0, 0, "Could not open '\\\\?\\C:' (code 5)"});
  // Text holding a NUL and a 0xFF byte, four bytes long, shows the text travels by length rather
  // than as a terminated string.
  records.push_back({RelayKind::Debug, std::nullopt, 2, 0, 0, std::string("a\0b\xff", 4)});
  records.push_back({RelayKind::Draw, SampleVolume(), 10, 20, 3});
  records.push_back({RelayKind::Clear});
  records.push_back({RelayKind::End});
  records.push_back({RelayKind::Stop});
  records.push_back({RelayKind::Reason, std::nullopt, 0, 0, 0, "disk full"});
  records.push_back({RelayKind::MoveRefused});
  return records;
}

// Compares field by field; the ASSERT stops before the volume is dereferenced when only one side
// has one.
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

  // A piece of 1 splits every field across Feed calls, 3 cuts fields mid-value, 81 is an arbitrary
  // cut and bytes.size() feeds all at once; substr clamps the last, shorter piece.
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
    // Pending of 0 means no partial record stays buffered after the last byte.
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

// The cut still yields a decodable record of exactly kRelayMaxText bytes instead of a broken
// stream.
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
  // Each case corrupts one byte of a valid Clear record as its label names, and a valid record
  // follows so the test shows the decoder does not resync onto it.
  std::string unknownKind = good;
  unknownKind[4] = 11;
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
    // Once Broken, even a freshly fed good record yields nothing: the state is sticky.
    EXPECT_FALSE(decoder.Next());
    EXPECT_TRUE(decoder.Broken());
    decoder.Feed(good);
    EXPECT_FALSE(decoder.Next());
  }
}

TEST(WorkerCommandLine, ThePagesOwnParametersParseBack) {
  // A pipe name of the prefix plus 32 hex digits, a drive root and an id, as the page would write
  // them.
  const WorkerArguments sent{std::wstring(kRelayPipePrefix) + L"0123456789abcdefABCDEF0123456789", L"c:\\", 4242};
  const std::wstring parameters = WorkerParameters(sent);
  // As the system splits it: the program's name, then the parameters at spaces.
  std::vector<std::wstring> parts{L"Kestralix.exe"};
  // Splits at every space with no quoting, so this passes only if WorkerParameters puts no space
  // inside an argument.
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
  // Each case changes one thing from an accepted line; the pipe with a trailing path part and the
  // image file are rejected as well as malformed values; 4294967296 is one past the largest 32-bit
  // unsigned id.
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

// The helper's outbox over a pass that lists 100,000 files (a debug text with
// a path each, as the library writes them), draws and moves between them:
// not one path reaches the page, the writes stay few, and what the page uses
// (the reasons, a refused move, the draws and moves) all arrives in order.
TEST(RelayOutboxTest, ABigListingSendsNoPathAndFewWrites) {
  std::uint64_t clock = 0;
  std::string sent;
  int writes = 0;
  // The writer counts each call and keeps the bytes; returning true tells the outbox the page took
  // them.
  RelayOutbox outbox(
      [&](std::string_view bytes) {
        ++writes;
        sent.append(bytes);
        return true;
      },
      [&] { return clock; });
  // The clock starts at 0 and moves only where the loop advances it, so every flush by time is
  // deterministic.
  outbox.Send({RelayKind::Phase, RelayVolume{}});
  constexpr int kFiles = 100'000;
  for (int i = 0; i < kFiles; ++i) {
    outbox.SendDebugText("Analyzing: C:\\Users\\Other\\secret-" + std::to_string(i) + ".txt");
    // With i from 0 to 99,999, i % 100 == 0 holds 1,000 times and i % 1000 == 0 holds 100 times,
    // the counts checked below.
    if (i % 100 == 0) outbox.Send({RelayKind::Draw, RelayVolume{}, i, i + 1, 1});
    if (i % 1000 == 0) outbox.Send({RelayKind::Move, std::nullopt, 1, i, i + 1});
    if (i % 10'000 == 0) clock += 50;  // the listing takes a while: two records' holds
  }
  // These three library texts are expected to come out only as a MoveRefused and the reasons "disk
  // full" then "needs administrator rights", in the order sent.
  outbox.SendDebugText("Windows could not move the file, trying alternative method.");
  outbox.SendDebugText("Disk is full, cannot defragment.");
  outbox.SendDebugText("Could not open 'C:\\Users\\Other\\x': access denied (code 5)");
  outbox.Send({RelayKind::End});

  EXPECT_EQ(sent.find("secret"), std::string::npos);
  EXPECT_EQ(sent.find("Users"), std::string::npos);
  // One write per kRelaySendAtBytes or per hold, whichever comes first.
  EXPECT_LE(writes, 40) << writes;
  RelayDecoder decoder;
  decoder.Feed(sent);
  int draws = 0, moves = 0;
  std::vector<std::string> reasons;
  bool refused = false, ended = false;
  while (auto record = decoder.Next()) {
    // Not one Debug record may arrive, not just none with a path.
    EXPECT_NE(record->kind, RelayKind::Debug);
    draws += record->kind == RelayKind::Draw;
    moves += record->kind == RelayKind::Move;
    refused = refused || record->kind == RelayKind::MoveRefused;
    if (record->kind == RelayKind::Reason) reasons.push_back(record->text);
    // Overwritten each time, so ended holds only if End is the very last record.
    ended = record->kind == RelayKind::End;
  }
  EXPECT_FALSE(decoder.Broken());
  EXPECT_EQ(draws, kFiles / 100);
  EXPECT_EQ(moves, kFiles / 1000);
  EXPECT_TRUE(refused);
  EXPECT_EQ(reasons, (std::vector<std::string>{"disk full", "needs administrator rights"}));
  EXPECT_TRUE(ended);
}

// A record waits at most kRelayHoldMs; a phase goes at once with what is held;
// once the page is gone nothing more is written.
TEST(RelayOutboxTest, HeldRecordsGoOnTimeAndNothingAfterTheBreak) {
  // Starts at 1000 so the hold is measured from when the record was queued, not from zero.
  std::uint64_t clock = 1000;
  std::vector<std::string> writes;
  bool pageThere = true;
  RelayOutbox outbox(
      [&](std::string_view bytes) {
        writes.emplace_back(bytes);
        return pageThere;
      },
      [&] { return clock; });
  outbox.Send({RelayKind::Draw, RelayVolume{}, 1, 2, 1});
  // Before kRelayHoldMs has passed, SendHeld writes nothing.
  outbox.SendHeld();
  EXPECT_TRUE(writes.empty());
  clock += kRelayHoldMs;
  outbox.SendHeld();
  ASSERT_EQ(writes.size(), 1u);
  outbox.Send({RelayKind::Move, std::nullopt, 1, 2, 3});
  // The Phase flushes at once and carries the held Move in the same write, as the decode of
  // writes[1] shows.
  outbox.Send({RelayKind::Phase, RelayVolume{}});
  ASSERT_EQ(writes.size(), 2u);
  RelayDecoder decoder;
  decoder.Feed(writes[1]);
  EXPECT_EQ(decoder.Next()->kind, RelayKind::Move);
  EXPECT_EQ(decoder.Next()->kind, RelayKind::Phase);
  // The next write still happens but reports failure; from then on the outbox is Broken and the
  // second End is not written, leaving three writes.
  pageThere = false;
  outbox.Send({RelayKind::End});
  EXPECT_TRUE(outbox.Broken());
  outbox.Send({RelayKind::End});
  EXPECT_EQ(writes.size(), 3u);
}

}  // namespace
}  // namespace kx
