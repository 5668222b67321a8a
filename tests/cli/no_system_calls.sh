#!/bin/sh
# The command's sources hold command logic only: every file, mapping, thread, sync, folder and
# console goes through platform/ (where a path is UTF-8 on every system, and wide on Windows).
# Its folders are covered too (cli/io/, its input and output). Lists what breaks that and fails;
# silent and 0 otherwise.
#   no_system_calls.sh CLI_FOLDER
cli=${1:?the cli/ folder}
headers='unistd|fcntl|sys/[a-z_]+|dlfcn|termios|pthread|dirent|iconv|malloc|poll|signal|windows|winbase|io|direct|conio|shellapi|filesystem|thread|mutex|condition_variable'
found=$(find "$cli" \( -name '*.cpp' -o -name '*.h' \) -exec grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)(\.h)?>|_WIN32|__linux__|__GLIBC__|std::(filesystem|thread|mutex)|(^|[^A-Za-z0-9_.>])(::)?(open|close|read|write|fopen|freopen|remove|fstat|lstat|stat|mmap|munmap|fsync|fdatasync|syncfs|umask|isatty|dlopen|dlsym|mkdir|unlink|rename|getenv|_wfopen|CreateFileW|GetStdHandle)[[:space:]]*\(" {} + || true)
if [ -n "$found" ]; then
  echo "system calls or headers in $cli (they belong in platform/):"
  echo "$found"
  exit 1
fi
