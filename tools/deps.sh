#!/usr/bin/env bash
# Installs the build dependencies that are missing (Debian).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
# The library is also built with clang.
command -v clang++ >/dev/null || need+=(clang)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The serial build of OpenBLAS: a library loaded into a host starts no threads of its own.
dpkg -s libopenblas-serial-dev >/dev/null 2>&1 || need+=(libopenblas-serial-dev)
# The run host's event files and options; the plot check of its tests converts SVG to PNG.
[ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
# The run host knows its results by an XXH3 hash of their bytes; its tests
# copy a results folder with rsync too.
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
command -v rsync >/dev/null || need+=(rsync)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
