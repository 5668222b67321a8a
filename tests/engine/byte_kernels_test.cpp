#include "engine/byte_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/envelope.h"
#include "engine/pad_cipher.h"

namespace korvalin::byte_kernels {
namespace {

using Bytes = std::vector<uint8_t>;

// Texts that put line ends, converted letters and other high bytes at every position of the
// 8- and 16-byte steps, with lengths around the step sizes and a few long ones.
std::vector<Bytes> Texts() {
  static const uint8_t kMixed[] = {'a', 'Z', ' ', '\r', '\n', 0xE0, 0xE9, 0x92, 0x8C, 0x9C, 0xB0,
                                   0x88, 0x8E, 0xCE, 0xCF, 0xA1, 0x27, 0xFF, 0x80, 0x00};
  // The fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(26);
  std::vector<Bytes> texts;
  // 18 lengths times 6 variants make 108 texts; 15, 16 and 17, for instance, end just before, on
  // and just after a 16-byte step.
  for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 4096, 70000}) {
    for (int variant = 0; variant < 6; ++variant) {
      Bytes t(length);
      for (uint8_t& c : t) {
        switch (variant) {
          case 0: c = kMixed[random() % sizeof kMixed]; break;             // dense
          // About one byte in nine comes from kMixed, so plain runs are broken by isolated special
          // bytes.
          case 1: c = random() % 9 == 0 ? kMixed[random() % sizeof kMixed] : 'e'; break;
          case 2: c = static_cast<uint8_t>(random()); break;               // every byte
          case 3: c = random() % 2 ? '\n' : '\r'; break;                   // only line ends
          case 4: c = 0xE9; break;                                         // only converted
          default: c = static_cast<uint8_t>('a' + random() % 26); break;   // plain ASCII
        }
      }
      texts.push_back(std::move(t));
    }
  }
  return texts;
}

// The byte-at-a-time forms: each call converts a single byte.
Bytes ByteWise(const Bytes& in, bool toMac) {
  // This can serve as the reference only while no byte's conversion depends on its neighbours.
  Bytes out;
  for (uint8_t c : in) {
    uint8_t o[2];
    // The comma operator runs the copy first and then yields the length, because
    // MacToWinCopyPortable returns nothing.
    const size_t n = toMac ? WinToMacPortable(&c, 1, o) : (MacToWinCopyPortable(&c, 1, o), MacToWinLengthPortable(&c, 1));
    out.insert(out.end(), o, o + n);
  }
  return out;
}

struct Form {
  const char* name;
  size_t (*winToMac)(const uint8_t*, size_t, uint8_t*);
  size_t (*macToWinLength)(const uint8_t*, size_t);
  void (*macToWinCopy)(const uint8_t*, size_t, uint8_t*);
  size_t (*count)(const uint8_t*, size_t, uint8_t);
  void (*xorInto)(uint8_t*, const uint8_t*, size_t);
};

std::vector<Form> Forms() {
  std::vector<Form> forms = {{"portable", WinToMacPortable, MacToWinLengthPortable, MacToWinCopyPortable,
                              CountBytePortable, XorPortable},
                             {"entry points", WinToMacCopy, MacToWinLength, MacToWinCopy, CountByte, XorInto}};
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (SetSse2(true)) {
    forms.push_back({"sse2", WinToMacSse2, MacToWinLengthSse2, MacToWinCopySse2, CountByteSse2, XorSse2});
  }
#endif
  return forms;
}

void CheckForms() {
  const std::vector<Bytes> texts = Texts();
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.name);
    for (const Bytes& text : texts) {
      SCOPED_TRACE(text.size());
      // Each text also starts one byte in, so that no step meets aligned memory only.
      for (size_t skip : {0, 1}) {
        // An empty text has no second start: begin() + 1 would lie past its end.
        if (skip > text.size()) continue;
        const Bytes in(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end());

        const Bytes mac = ByteWise(in, true);
        // The spare byte keeps the buffer non-empty even for an empty input.
        Bytes out(in.size() + 1);
        ASSERT_EQ(form.winToMac(in.data(), in.size(), out.data()), mac.size());
        EXPECT_TRUE(std::equal(mac.begin(), mac.end(), out.begin()));
        // Source and destination may be the same buffer in this direction, so a form must not
        // overwrite input it has yet to read.
        Bytes inPlace = in;
        ASSERT_EQ(form.winToMac(inPlace.data(), inPlace.size(), inPlace.data()), mac.size());
        EXPECT_TRUE(std::equal(mac.begin(), mac.end(), inPlace.begin()));

        const Bytes win = ByteWise(in, false);
        ASSERT_EQ(form.macToWinLength(in.data(), in.size()), win.size());
        // The buffer has exactly the computed length, with no slack for a step that writes past
        // the end.
        Bytes grown(win.size());
        form.macToWinCopy(in.data(), in.size(), grown.data());
        EXPECT_EQ(grown, win);

        for (uint8_t byte : {0x0A, 0x0D, 0xE9, 0x00}) {
          EXPECT_EQ(form.count(in.data(), in.size(), byte),
                    static_cast<size_t>(std::count(in.begin(), in.end(), byte)));
        }

        Bytes data = in;
        // The reversed input is a key of the right length that varies along the text: {1, 2, 3}
        // with {3, 2, 1} gives {2, 0, 2}.
        Bytes key(in.rbegin(), in.rend());
        form.xorInto(data.data(), key.data(), data.size());
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(data[i], in[i] ^ key[i]) << i;
      }
    }
  }
}

TEST(ByteKernelsTest, EveryFormGivesTheBytesOfTheByteWiseConversion) { CheckForms(); }

// TextLength is strlen for every start within a 16-byte block, every length around the steps and
// a long text, with high bytes and a byte of every value but zero before the end.
TEST(ByteKernelsTest, TextLengthIsTheLengthBeforeTheFirstNul) {
  std::vector<size_t (*)(const char*)> forms = {TextLength};
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (SetSse2(true)) forms.push_back(TextLengthSse2);
#endif
  std::vector<char> area(100000 + 64, 'x');
  for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<char>(1 + i % 255);
  // A 16-byte aligned start inside the area.
  const size_t base = (16 - reinterpret_cast<uintptr_t>(area.data()) % 16) % 16;
  for (size_t (*form)(const char*) : forms) {
    for (size_t start = 0; start < 32; ++start) {
      for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32},
                            size_t{33}, size_t{47}, size_t{64}, size_t{99999} - 32}) {
        SCOPED_TRACE(std::to_string(start) + " " + std::to_string(length));
        char* text = area.data() + base + start;
        const char kept = text[length];
        text[length] = '\0';
        EXPECT_EQ(form(text), length);
        text[length] = kept;
      }
    }
  }
}

#if defined(KORVALIN_BYTE_KERNELS_X86)
TEST(ByteKernelsTest, EntryPointsTakeThePortableFormWhenSse2IsOff) {
  ASSERT_TRUE(SetSse2(false));
  EXPECT_FALSE(UseSse2());
  CheckForms();
  ASSERT_TRUE(SetSse2(true));
  EXPECT_TRUE(UseSse2());
}
#endif

}  // namespace
}  // namespace korvalin::byte_kernels
