/* pad_xor PAD [INPUT]: the comparison point of one pad-cipher layer for bench/compare.sh.
 * Writes INPUT (default standard input) combined by exclusive or with the bytes of PAD, read
 * alongside in 1 MiB chunks and restarted at PAD's end. */
#include <stdio.h>
#include <stdlib.h>

enum { kChunk = 1 << 20 };

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: pad_xor PAD [INPUT]\n");
    return 2;
  }
  FILE* pad = fopen(argv[1], "rb");
  FILE* in = argc == 3 ? fopen(argv[2], "rb") : stdin;
  if (pad == NULL || in == NULL) {
    perror("pad_xor");
    return 1;
  }
  static unsigned char data[kChunk], key[kChunk];
  size_t got;
  while ((got = fread(data, 1, kChunk, in)) > 0) {
    size_t have = 0;
    while (have < got) {
      size_t k = fread(key + have, 1, got - have, pad);
      if (k == 0) {
        if (ferror(pad) || ftell(pad) == 0) return 1;
        rewind(pad);
      }
      have += k;
    }
    for (size_t i = 0; i < got; ++i) data[i] ^= key[i];
    if (fwrite(data, 1, got, stdout) != got) return 1;
  }
  return ferror(in) || fflush(stdout) != 0;
}
