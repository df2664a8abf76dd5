#!/usr/bin/env bash
# Installs the Debian packages the project needs and the page's npm packages. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # C++ layout and lint
  clang-format clang-tidy
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev b3sum python3 python3-cryptography python3-argon2 python3-html5lib zip unzip curl
  python3-docx libreoffice-writer-nogui
  # store
  libsqlite3-dev libssl-dev libsodium-dev libargon2-dev
  # network, files, formats
  libcurl4-openssl-dev libmicrohttpd-dev libzip-dev zlib1g-dev libxml2-dev libcsv-dev nlohmann-json3-dev libasio-dev libfmt-dev libbrotli-dev
  # typesetting: PDF through Cairo and Pango, hyphenation patterns, the fonts compiled in, PDF checks
  libpango1.0-dev libcairo2-dev libfontconfig-dev libhyphen-dev hyphen-es hyphen-en-us fonts-linuxlibertine fonts-dejavu-core poppler-utils
  # case-law HTML cleaning
  libgumbo-dev
  # Unicode character classes (filing file names)
  libglib2.0-dev
  # keychain and its headless test service
  libsecret-1-dev dbus gnome-keyring
  # desktop shell and its tests
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  # page tests
  chromium
)

missing=()
for p in "${PACKAGES[@]}" librust-blake3-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q "${PACKAGES[@]}"
  # BLAKE3's official C sources ship inside the Rust crate package.
  $SUDO apt-get install -y -q --no-install-recommends librust-blake3-dev
fi

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
if [ -f tests/interop/package-lock.json ]; then
  # The native module builds from source against the headers of the installed Node.
  (cd tests/interop && npm_config_nodedir=/usr npm ci --no-audit --no-fund)
fi
