/*
 * Turns relay records into length-prefixed little-endian bytes and back, batches the helper's
 * outgoing records, and builds and checks the helper's command line. EncodeRelayRecord writes what
 * RelayDecoder::Next reads. Feed appends arriving bytes, and Next hands out one whole record per
 * call, breaking the stream for good at the first impossible length, unknown kind or bad volume
 * flag. RelayOutbox appends every record to one pending string under its lock and writes it
 * through the write callback on a phase or end record, at kRelaySendAtBytes, or once the oldest
 * record has waited kRelayHoldMs. SendHeld covers the last case when no further record arrives.
 */
#include "defrag/DefragRelayProtocol.h"

#include <cstring>
#include <cwctype>

#include "defrag/DefragStatus.h"
#include "ui/DecimalText.h"

namespace kx {

namespace {

// A record: its body's length (4 bytes), then the body: kind, whether a pass
// record follows, the pass record's seven fields, three numbers, the text.
// Little-endian throughout, whatever the two ends' own order.
constexpr std::size_t kFixedBody = 1 + 1 + 4 + 6 * 8 + 3 * 8;

// Writes the low `bytes` bytes of value, least significant first, and drops any higher bytes;
// 0x0102 with 4 bytes gives 02 01 00 00.
void PutNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Each byte goes through unsigned char first, so a byte above 0x7F is not sign-extended into the
// higher bits.
std::uint64_t GetNumber(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return value;
}

// Accepts the contiguous range Phase (1) to MoveRefused (10) inclusive.
bool KnownKind(std::uint8_t kind) {
  return kind >= static_cast<std::uint8_t>(RelayKind::Phase) &&
         kind <= static_cast<std::uint8_t>(RelayKind::MoveRefused);
}

}  // namespace

RelayVolume RelayVolume::From(const DefragVolumeData& data) {
  return {data.Phase,     data.TotalClusters, data.CountDirectories, data.CountAllFiles, data.CountAllClusters,
          data.PhaseTodo, data.PhaseDone};
}

// Resetting first leaves every field the relay does not carry at zero.
void RelayVolume::CopyTo(DefragVolumeData& data) const {
  data = DefragVolumeData{};
  data.Phase = phase;
  data.TotalClusters = totalClusters;
  data.CountDirectories = countDirectories;
  data.CountAllFiles = countAllFiles;
  data.CountAllClusters = countAllClusters;
  data.PhaseTodo = phaseTodo;
  data.PhaseDone = phaseDone;
}

void EncodeRelayRecord(const RelayRecord& record, std::string& out) {
  // Text is cut to kRelayMaxText so the length written stays within what Next accepts.
  const std::size_t textLength = std::min(record.text.size(), kRelayMaxText);
  // The length counts the body only, not these four bytes: the fixed body is 1 + 1 + 4 + 48 + 24 =
  // 78 bytes, so a 10-byte text gives 88.
  PutNumber(out, kFixedBody + textLength, 4);
  out.push_back(static_cast<char>(record.kind));
  out.push_back(record.volume ? 1 : 0);
  // Without a volume the seven fields are still written, as zeros, so the numbers and text always
  // sit at the same offsets.
  const RelayVolume volume = record.volume.value_or(RelayVolume{});
  PutNumber(out, static_cast<std::uint32_t>(volume.phase), 4);
  // Negative values travel as two's complement through the unsigned cast and come back unchanged
  // through Next's signed cast.
  for (std::int64_t field : {volume.totalClusters, volume.countDirectories, volume.countAllFiles,
                             volume.countAllClusters, volume.phaseTodo, volume.phaseDone})
    PutNumber(out, static_cast<std::uint64_t>(field), 8);
  for (std::int64_t number : {record.first, record.second, record.third})
    PutNumber(out, static_cast<std::uint64_t>(number), 8);
  out.append(record.text, 0, textLength);
}

void RelayDecoder::Feed(std::string_view bytes) {
  // A broken decoder discards everything fed to it.
  if (broken_) return;
  // Drop what has been handed out before the buffer grows again.
  if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
    // Erasing only when the consumed part is at least as large as the rest means the bytes shifted
    // never exceed those already handed out.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<RelayRecord> RelayDecoder::Next() {
  // Under four pending bytes the length itself is incomplete, so this waits rather than fails.
  if (broken_ || Pending() < 4) return std::nullopt;
  const char* at = buffer_.data() + consumed_;
  const std::uint64_t length = GetNumber(at, 4);
  // The length is checked before waiting for the body, so a corrupt prefix such as 0xFFFFFFFF
  // breaks the stream at once instead of buffering gigabytes.
  if (length < kFixedBody || length > kFixedBody + kRelayMaxText) {
    broken_ = true;
    return std::nullopt;
  }
  // The body is incomplete; consumed_ stays put, so the next call rereads the same prefix.
  if (Pending() < 4 + length) return std::nullopt;
  at += 4;
  const auto kind = static_cast<std::uint8_t>(at[0]);
  const auto hasVolume = static_cast<std::uint8_t>(at[1]);
  if (!KnownKind(kind) || hasVolume > 1) {
    broken_ = true;
    return std::nullopt;
  }
  RelayRecord record;
  record.kind = static_cast<RelayKind>(kind);
  const char* field = at + 2;
  if (hasVolume) {
    RelayVolume volume;
    volume.phase = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetNumber(field, 4)));
    std::int64_t* fields[] = {&volume.totalClusters,    &volume.countDirectories, &volume.countAllFiles,
                              &volume.countAllClusters, &volume.phaseTodo,        &volume.phaseDone};
    // The phase takes body offsets 2–5 and the six fields follow at 6 + 8 × i.
    for (int i = 0; i < 6; ++i) *fields[i] = static_cast<std::int64_t>(GetNumber(field + 4 + 8 * i, 8));
    record.volume = volume;
  }
  // The volume block is skipped whether present or not, because the encoder always writes it; the
  // numbers start at body offset 54, the text at 78.
  field += 4 + 6 * 8;
  record.first = static_cast<std::int64_t>(GetNumber(field, 8));
  record.second = static_cast<std::int64_t>(GetNumber(field + 8, 8));
  record.third = static_cast<std::int64_t>(GetNumber(field + 16, 8));
  record.text.assign(at + kFixedBody, length - kFixedBody);
  // Consumed only once the record is whole, so a failed or partial read leaves the position
  // unchanged.
  consumed_ += 4 + length;
  return record;
}

RelayOutbox::RelayOutbox(std::function<bool(std::string_view)> write, std::function<std::uint64_t()> now)
    : write_(std::move(write)), now_(std::move(now)) {}

void RelayOutbox::Send(const RelayRecord& record) {
  std::lock_guard<std::mutex> hold(lock_);
  if (broken_) return;
  // The hold time is measured from the first record added to an empty batch.
  if (pending_.empty()) oldest_ = now_();
  EncodeRelayRecord(record, pending_);
  // Because every record shares one buffer, an immediate flush also sends all earlier records, in
  // order.
  const bool atOnce = record.kind == RelayKind::Phase || record.kind == RelayKind::End;
  if (atOnce || pending_.size() >= kRelaySendAtBytes || now_() - oldest_ >= kRelayHoldMs) FlushLocked();
}

void RelayOutbox::SendDebugText(std::string_view text) {
  // Any other debug text is not sent at all; only a fixed reason string or a bare refused-move
  // record crosses the pipe.
  if (IsMoveRefusedText(text)) {
    Send({RelayKind::MoveRefused});
  } else if (auto reason = NotDefragmentedReason(text)) {
    RelayRecord record{RelayKind::Reason};
    record.text = std::move(*reason);
    Send(record);
  }
}

void RelayOutbox::SendHeld() {
  std::lock_guard<std::mutex> hold(lock_);
  // Flushes only once the oldest record has waited kRelayHoldMs, so callers may call this as often
  // as they like.
  if (!pending_.empty() && now_() - oldest_ >= kRelayHoldMs) FlushLocked();
}

bool RelayOutbox::Broken() const {
  std::lock_guard<std::mutex> hold(lock_);
  return broken_;
}

void RelayOutbox::FlushLocked() {
  // After the first failed write broken_ stays set and later batches are thrown away; pending_ is
  // cleared either way, so it never grows.
  if (!broken_ && !pending_.empty() && !write_(pending_)) broken_ = true;
  pending_.clear();
}

std::wstring WorkerParameters(const WorkerArguments& arguments) {
  // None of the three can hold a quote or a space: the pipe's name is ours,
  // the drive a volume root, the id a number.
  return std::wstring(kDefragWorkerSwitch) + L" " + arguments.pipeName + L" " + arguments.drive + L" " +
         DecimalText(arguments.pageProcessId);
}

bool IsVolumeRoot(std::wstring_view path) {
  // iswalpha may accept non-ASCII letters, so path[0] < 0x80 narrows it; "C:\" and "c:\" pass,
  // "C:" and "C:/" do not.
  return path.size() == 3 && std::iswalpha(path[0]) && path[0] < 0x80 && path[1] == L':' && path[2] == L'\\';
}

std::optional<WorkerArguments> ParseWorkerArguments(int argc, const wchar_t* const* argv) {
  // Exactly four arguments after the program's name, the first being the switch.
  if (argc != 5 || !argv || std::wstring_view(argv[1]) != kDefragWorkerSwitch) return std::nullopt;
  WorkerArguments arguments;
  arguments.pipeName = argv[2];
  arguments.drive = argv[3];
  // The min keeps substr in range when the name is shorter than the prefix; starts_with then
  // rejects that name.
  const std::wstring_view suffix =
      std::wstring_view(arguments.pipeName).substr(std::min(arguments.pipeName.size(), kRelayPipePrefix.size()));
  if (!arguments.pipeName.starts_with(kRelayPipePrefix) || suffix.empty() || suffix.size() > 64) return std::nullopt;
  for (wchar_t c : suffix) {
    // The suffix must be 1 to 64 ASCII hex digits.
    if (!std::iswxdigit(c) || c >= 0x80) return std::nullopt;
  }
  if (!IsVolumeRoot(arguments.drive)) return std::nullopt;
  const std::wstring_view id = argv[4];
  // Ten digits are the most a 32-bit value needs (4294967295) and cannot overflow the 64-bit sum;
  // the check below rejects 0 and anything above 0xFFFFFFFF.
  if (id.empty() || id.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : id) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
  arguments.pageProcessId = static_cast<std::uint32_t>(value);
  return arguments;
}

}  // namespace kx
