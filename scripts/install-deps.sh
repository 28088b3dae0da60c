#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the test peers need.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain and build
  g++ cmake ninja-build pkg-config
  # tests, benchmarks, fuzzing; the sanitizer trees are compiled by clang and linked by lld
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev lld-14 lld
  # readelf checks the executable's version note
  binutils
  # a real X server for window tests
  xvfb xauth x11-utils
  # the window layer: Xlib, XShm, XTest (synthetic keys), RandR (the monitors a window must be on)
  libx11-dev libxext-dev libxtst-dev libxrandr-dev
  # the tests run parts of the client as an ordinary user (setpriv) and mount file systems of
  # their own (mount); the temporaries' record is tried across a remount of a btrfs, through a power
  # cut on a loop-mounted ext4 and XFS (mkfs.ext4, mkfs.xfs), and on bindfs, a FUSE file system
  # without unnamed files or renames that do not replace
  util-linux btrfs-progs e2fsprogs xfsprogs bindfs
  # the software surface: fills, blits, scaling, blending and gradients on 32-bit bitmaps
  libpixman-1-dev
  # libraries
  libboost-dev zlib1g-dev
  # CPython's UTF-8 decoder: the independent peer of the text-conversion tests
  python3
  # the configuration files (XML) and the display-server documents (JSON)
  libtinyxml-dev libjsoncpp-dev
  # baseline of the HTTP parsing benchmark
  libhttp-parser-dev
  # baseline of the WIXO client's large-download benchmark
  curl
  # HTTP test peer
  python3-h11
  # the time-zone database the C library reads (TZ, /etc/localtime)
  tzdata
  # WIXO messages: protoc 3.21 at build time, the runtime, and Python's runtime as the test peer
  protobuf-compiler libprotobuf-dev python3-protobuf
  # machine information: AES-128-CBC; openssl's command-line tool is the tests' independent AES peer
  libmbedtls-dev openssl
  # WebSocket: test peers (wsproto, websockets)
  python3-wsproto python3-websockets
  # WebSocket: SHA-1, Base64 and masking keys; the client benchmark's baseline
  libcrypto++-dev libwebsocketpp-dev
  # the alert sound of the play-sound command
  libsdl2-dev
  # proxy detection: GIO's GSettings and GNOME's proxy schema for the desktop's proxy settings
  libglib2.0-dev gsettings-desktop-schemas
  # image decoding (BMP, GIF, JPEG, PNG, TIFF, ICO loaders) and saving (PNG, JPEG, TIFF); Pillow
  # writes the decoding tests' pictures as an independent encoder and reads the saved ones back
  libgdk-pixbuf-2.0-dev python3-pil
  # jpegtran writes the decoding tests' progressive JPEG of many scans; libjpeg's own interface the
  # decoding benchmark's, whose scans are more than jpegtran's script reader takes
  libjpeg-turbo-progs libjpeg-dev
  # PNG files decoded by libpng itself, with the PNG loader's settings, a piece at a time
  libpng-dev
  # saving pictures as GIF files, which gdk-pixbuf does not write, and as TIFF files (gdk-pixbuf's
  # TIFF saver leaves a gap of uninitialised bytes in them)
  libgif-dev libtiff-dev
  # the picture-end tests' independent writers and readers: cjpeg (restart markers, progressive
  # scans) with djpeg's trace of a file's markers, and tiffcp (tiled and big-endian TIFF files)
  libjpeg-turbo-progs libtiff-tools
  # anti-aliased boxes with rounded corners (AGG); numpy computes the drawing tests' reference
  # pictures by formula and cairo is the second rasteriser the boxes are checked against
  libagg-dev python3-numpy python3-cairo
  # fonts: FreeType rasterises and measures, HarfBuzz shapes, fontconfig finds the system's faces
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  # the installed faces: metric-compatible with Arial, Times New Roman and Courier New, and Roboto,
  # the protocol's default face
  fonts-liberation2 fonts-roboto
  # the font tests' independent reader of font tables
  python3-fonttools
  # embedded web browsers: WebKitGTK 4.1 (GTK 3, libsoup 3)
  libwebkit2gtk-4.1-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  apt=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -qq)
  "${apt[@]}" update
  "${apt[@]}" install --no-install-recommends "${missing[@]}"
fi
