/* Frees a block holding a marker, lets realloc move another, and shrinks a third (which glibc
 * keeps in place and the scanner moves when told to): what the scanner must report. */
#include <stdlib.h>
#include <string.h>

/* Called through volatile pointers, so that the compiler cannot drop the blocks. */
static void* (*volatile allocate)(size_t) = malloc;
static void* (*volatile resize)(void*, size_t) = realloc;
static void (*volatile release)(void*) = free;

int main(void) {
  static const char text[] = "PatientSecret-Zq81";
  static const char pin[] = "PinMark-9f3";
  char* a = allocate(64);
  char* b = allocate(64);
  char* wall = allocate(64);  /* keeps b from growing in place */
  if (a == NULL || b == NULL || wall == NULL) return 1;
  memcpy(a, text, sizeof text);
  memcpy(b, pin, sizeof pin);
  release(a);
  static const char key[] = "MasterPad-7Hq2X!";
  char* d = allocate(8192);
  if (d == NULL) return 1;
  memcpy(d, key, sizeof key);
  char* e = resize(d, 64);
  if (e == NULL) return 1;
  memset(e, 0, 64);
  release(e);
  char* c = resize(b, 100000);
  if (c == NULL) return 1;
  release(wall);
  memset(c, 0, 100000);
  release(c);
  return 0;
}
