#!/usr/bin/env bash
# Installs every Debian 12 package Vexlo needs to build, run and test (libraries and the peer
# tools the tests use as oracles). Idempotent: only missing packages are installed.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the linker that lays out the code a start runs (shell/startup-order.txt)
  lld
  # the archive readers' fuzz targets (VEXLO_FUZZ): clang with libFuzzer
  clang libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev libgl-dev
  zlib1g-dev libbz2-dev libisal-dev nettle-dev libcurl4-openssl-dev libarchive-dev libmspack-dev
  libsmbclient-dev qt6-pdf-dev libblkid-dev
  # Qt's own dialogs in Russian (qtbase_ru.qm); the C library's messages in Russian (ru_RU.UTF-8)
  qt6-translations-l10n locales libc-l10n
  # resident hot-key agents: X11 key grabs, raw key events, XTest
  libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev libxcb-xinput-dev
  # pictures: image plugins (TIFF, TGA...), JPEG, JPEG 2000, GIF writing; their oracles
  qt6-image-formats-plugins libjpeg62-turbo-dev libopenjp2-7-dev libgif-dev libpng-dev libopenjp2-tools
  # media: decoding, modules, tags, MP3 and Vorbis encoding
  libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev libopenmpt-dev libtag1-dev
  libmp3lame-dev libvorbis-dev
  # DVD-Video discs: navigation and menus
  libdvdnav-dev libdvdread-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # parallel gzip/bzip2 peers: fixture makers for the decoders, and the ZIP writer's bench peer
  pigz lbzip2
  # peer tools used as oracles and fixture makers
  zip unzip 7zip libarchive-tools arj lhasa jlha-utils arc nomarch gcab cabextract unar
  sharutils uudeview ncompress bzip2 gzip tar coreutils findutils trash-cli default-jdk-headless
  xvfb x11-utils xdotool imagemagick hyperfine util-linux procps xclip
  # a folder whose listing fails (the kernel's EIO injected into getdents64) for the packing tests
  strace
  # the menus' test under memcheck (MenuCommandsUnderMemcheck), which sees into Qt's own code
  valgrind
  # keyboard layouts of a test X server (setxkbmap), for the first start's language
  x11-xkb-utils
  # floppy images: FAT image maker and reader for the floppy tests
  dosfstools mtools
  # desktop requests: the file manager over D-Bus, network mounts
  dbus-bin libglib2.0-bin desktop-file-utils
  # opening a document with the desktop's program (xdg-open, xdg-mime)
  xdg-utils
  # the shells a command line may run through: names put on it are checked quoted for each
  zsh mksh fish
  # FTP servers the tests start on 127.0.0.1, and the benchmark's peer client
  python3-pyftpdlib vsftpd lftp curl
  # office documents and their oracles
  libreoffice-writer-nogui unrtf poppler-utils printer-driver-cups-pdf
  # program files with version resources made by the quick-view tests
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  # disc writing (xorriso runs the burner; isoinfo reads images back in the tests)
  xorriso genisoimage
  # media fixtures and oracles
  ffmpeg sox espeak-ng python3-mutagen vorbis-tools
  # DVD-Video folders with menus made by the DVD tests
  dvdauthor
)

# The fastest peers bench/ measures against besides pigz and lbzip2 (igzip, libdeflate-gunzip),
# and stress for the figures under load (bench/tar_create.sh TAR_BENCH_LOAD):
# only with --bench, the tests do not need them.
if [ "${1:-}" = "--bench" ]; then
  PKGS+=(isal libdeflate-tools stress)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The system's error messages are given in the interface language: the Russian locale's data.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  echo "Generating the ru_RU.UTF-8 locale"
  $SUDO sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
