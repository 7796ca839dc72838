// Facts both ends of a QLINK channel agree on, and nothing else: the
// environment variables, the attach codes, the single-copy lock file's name
// and the layout of the shared memory region of the fast path. Each end
// implements the transport itself; this header only names what the wire
// (and the file system) hold, so the two implementations cannot drift apart
// on a number. The README's channel section describes the same layout.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// The socket: a SOCK_SEQPACKET descriptor number, in decimal.
constexpr const char* kQLinkFdVariable = "QLINK_FD";
// The fast path's region: a sealed memfd's descriptor number, in decimal.
constexpr const char* kQLinkShmFdVariable = "QLINK_SHM_FD";
// "0" turns the fast path off: a host offers no region, a program takes none.
constexpr const char* kQLinkShmSwitchVariable = "QLINK_SHM";

// One packet: bytes 0-1 the code (little-endian), then the data.
constexpr size_t kQLinkCodeBytes = 2;
constexpr size_t kQLinkMaxData = 65535;  // a 16-bit length word
constexpr uint16_t kQLinkAttachCode = 0xFFFF;  // program -> host: the channel name and a zero byte
constexpr uint16_t kQLinkAcceptCode = 0;       // host -> program: accepted
constexpr uint16_t kQLinkRefuseCode = 1;       // host -> program: refused (any other code refuses too)

// The single-copy lock: <dir>/<channel name>.lock, <dir> being
// $XDG_RUNTIME_DIR when set and not empty, else /tmp/qlink-<uid>.
constexpr const char* kQLinkLockDirectoryPrefix = "/tmp/qlink-";
constexpr const char* kQLinkLockSuffix = ".lock";
inline std::string QLinkLockDirectory(const char* runtimeDirectory, uid_t uid) {
  if (runtimeDirectory != nullptr && *runtimeDirectory != '\0') return runtimeDirectory;
  return kQLinkLockDirectoryPrefix + std::to_string(uid);
}
inline std::string QLinkLockPath(const std::string& directory, const std::string& channelName) {
  return directory + "/" + channelName + kQLinkLockSuffix;
}

// The fast path's region. All fields are 32-bit words in the machine's own
// byte order (both ends run on one machine), at these byte offsets:
//
//   header     0  magic "QLSM"     4  version (1)    8  header bytes (4096)
//             12  ring capacity (bytes, a power of two)
//             16  taken: 0 as offered, 1 once the program uses the rings
//             20  the host publishes by sequence number (1) or not (0)
//             24  the program publishes by sequence number (1) or not (0),
//                 written before taken
//   ring control blocks at 256 (host to program) and 512 (program to host),
//   each with four words 64 bytes apart:
//              0  head: bytes written by the producer, counted for ever (mod 2^32)
//             64  tail: bytes consumed by the consumer, counted the same way
//            128  consumer waits: 0 awake, 1 asleep on a futex at head,
//                 2 asleep on the socket (wants one doorbell packet)
//            192  producer waits: 0 awake, 1 asleep on a futex at tail
//   ring data: host to program at `header bytes`, program to host right
//   after it, `ring capacity` bytes each.
//
// A message in a ring is a record at an 8-byte boundary: its length (the
// packet's bytes: the 2-byte code plus the data), its sequence number (1 for
// a ring's first record, then one more each), then the packet's bytes, padded
// to a multiple of 8. A record may wrap from the ring's end to its start.
// A length under 2 is a packet too short to hold a code, as on the socket.
//
// A producer that publishes by sequence number writes a record's length and
// packet first and its sequence number last (a release store), and before
// that sets the word where the next record's sequence number will stand to
// the complement of that number; then it moves the head. It needs room for
// its record and one record header more. The consumer of such a producer may
// take a record as soon as the sequence number at its tail is the one it
// expects, without reading the head: the writer's CPU then passes it one
// cache line per message, not two. A head ahead of its tail with no record
// there breaks the ring as before.
constexpr uint32_t kQLinkShmMagic = 0x4D534C51;  // "QLSM" in memory order
constexpr uint32_t kQLinkShmVersion = 1;
constexpr uint32_t kQLinkShmHeaderBytes = 4096;
constexpr uint32_t kQLinkShmRingCapacity = 128 * 1024;
constexpr size_t kQLinkShmMagicOffset = 0;
constexpr size_t kQLinkShmVersionOffset = 4;
constexpr size_t kQLinkShmHeaderBytesOffset = 8;
constexpr size_t kQLinkShmCapacityOffset = 12;
constexpr size_t kQLinkShmTakenOffset = 16;
constexpr size_t kQLinkShmHostPublishesOffset = 20;
constexpr size_t kQLinkShmProgramPublishesOffset = 24;
constexpr uint32_t kQLinkShmPublishesBySequence = 1;
constexpr size_t kQLinkShmToProgramControl = 256;
constexpr size_t kQLinkShmToHostControl = 512;
constexpr size_t kQLinkShmHeadOffset = 0;
constexpr size_t kQLinkShmTailOffset = 64;
constexpr size_t kQLinkShmConsumerWaitsOffset = 128;
constexpr size_t kQLinkShmProducerWaitsOffset = 192;
constexpr uint32_t kQLinkShmTaken = 1;
constexpr uint32_t kQLinkShmAwake = 0;
constexpr uint32_t kQLinkShmFutexSleep = 1;
constexpr uint32_t kQLinkShmSocketSleep = 2;
constexpr size_t kQLinkShmRecordHeader = 8;  // length, sequence number
constexpr size_t kQLinkShmRecordAlign = 8;
// The largest record, which every ring must hold whole.
constexpr size_t kQLinkShmLargestRecord =
    (kQLinkShmRecordHeader + kQLinkCodeBytes + kQLinkMaxData + kQLinkShmRecordAlign - 1) &
    ~(kQLinkShmRecordAlign - 1);
// A sleeping end looks at the socket at least this often, so that a peer
// that has gone is noticed within 100 ms.
constexpr int kQLinkShmLivenessMs = 50;

}  // namespace platform
