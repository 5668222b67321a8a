// The attachment package: several files with their names in one byte buffer. Its reader
// (AttachmentPackage::Load) and its writer (AttachmentPackage::Serialize) share this description.
//
//   offset          size           field          (numbers: 32-bit, big-endian, no alignment)
//        0             8           magic          "KORV-200", no terminator; a reader finds it
//                                                 anywhere in the buffer's first 72 bytes
//        8             4           mode           2: every entry's data is LZO1X-1 compressed;
//                                                 any other value: data stored as is
//       12            64           title          NUL-terminated, at most 63 characters, zeros after
//       76             4           commentLength  below 10,000
//       80 commentLength           comment        no terminator
//        .             4           count          at most 1,000
//        .             .           entries        count times the entry below
//      end             4           end word       0 (not read back)
//
// Entry:
//        0            48           record         PackageEntry, fields big-endian:
//                                                   0 u16 reserved1     2 u16 reserved2
//                                                   4 u16 reserved3     6 u16 (fill, 0)
//                                                   8 u32 reserved4    12 u16 reserved5
//                                                  14 u16 reserved6    16 u16 reserved7
//                                                  18 u16 (fill, 0)    20 u32 reserved8
//                                                  24 u32 tagA "????"  28 u32 tagB "????"
//                                                  32 u32 reserved9    36 u32 reserved10
//                                                  40 u32 storedSize   44 u32 reserved11
//       48             4           nameLength
//       52    nameLength           name           no terminator
//        . storedSize              data           the file's bytes, or their LZO1X-1 form (mode 2);
//                                                 the uncompressed size is stored nowhere
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

inline constexpr char kPackageMagic[] = "KORV-200";
inline constexpr size_t kPackageMagicSize = 8;
// The magic may start at any offset from 0 to 64.
inline constexpr size_t kPackageMagicSearch = 72;

inline constexpr int32_t kPackageModeLzo = 2;
inline constexpr int32_t kPackageModeStored = 1;

inline constexpr size_t kPackageTitleSize = 64;
// A comment is shorter than this; a reader takes a longer commentLength as "not a package".
inline constexpr size_t kPackageCommentSize = 10000;
inline constexpr size_t kPackageMaxEntries = 1000;

inline constexpr size_t kPackageWordSize = 4;
inline constexpr size_t kPackageHeaderSize =
    kPackageMagicSize + kPackageWordSize + kPackageTitleSize + kPackageWordSize;  // before comment
inline constexpr size_t kEntryRecordSize = 48;
// The least an entry takes: its record and its nameLength word.
inline constexpr size_t kEntryMinSize = kEntryRecordSize + kPackageWordSize;

// Offsets inside the 48-byte entry record.
inline constexpr size_t kEntryOffsetReserved1 = 0;
inline constexpr size_t kEntryOffsetReserved2 = 2;
inline constexpr size_t kEntryOffsetReserved3 = 4;
inline constexpr size_t kEntryOffsetFill1 = 6;
inline constexpr size_t kEntryOffsetReserved4 = 8;
inline constexpr size_t kEntryOffsetReserved5 = 12;
inline constexpr size_t kEntryOffsetReserved6 = 14;
inline constexpr size_t kEntryOffsetReserved7 = 16;
inline constexpr size_t kEntryOffsetFill2 = 18;
inline constexpr size_t kEntryOffsetReserved8 = 20;
inline constexpr size_t kEntryOffsetTagA = 24;
inline constexpr size_t kEntryOffsetTagB = 28;
inline constexpr size_t kEntryOffsetReserved9 = 32;
inline constexpr size_t kEntryOffsetReserved10 = 36;
inline constexpr size_t kEntryOffsetStoredSize = 40;
inline constexpr size_t kEntryOffsetReserved11 = 44;

// "????": the same four bytes in either byte order.
inline constexpr uint32_t kEntryTag = 0x3F3F3F3Fu;

// Decompression writes into an area of at most this size, so one entry never exceeds it once
// decompressed.
inline constexpr size_t kDecompressCapacity = 32000000;

// kPackageUnpackedLimit bounds what all the entries of one package may decompress to together:
// a package beyond it is refused whole, before any entry is handed out or written. The 32-bit
// library (the Windows DLL) takes a quarter, to stay well inside its address space.
inline constexpr size_t kPackageUnpackedLimit =
    sizeof(void*) >= 8 ? size_t{1} << 30 /* 1 GiB */ : size_t{256} << 20 /* 256 MiB */;

}  // namespace korvalin
