#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run. Idempotent: when all
# packages are present it does nothing and says nothing.
set -euo pipefail

PACKAGES=(
  # build (mold: the fast linker, cmake/TorvLinker.cmake)
  cmake ninja-build g++ pkg-config ccache mold
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-websockets-dev qt6-declarative-dev qt6-5compat-dev
  # window programs: SVG icons (image-format and icon-engine plugins); the JPEG plugin of the key
  # holders' photographs
  qt6-svg-dev libqt6gui6
  # the operator client's sounds (Qt Multimedia) and speech (Qt TextToSpeech through speech-dispatcher,
  # which speaks with espeak-ng)
  qt6-multimedia-dev qt6-speech-dev qt6-speech-speechd-plugin speech-dispatcher speech-dispatcher-espeak-ng
  # data-file inflation (zlib.h); OpenSSL's headers (the web server counts the TLS key updates a client
  # sends in the TLS session Qt makes with OpenSSL)
  zlib1g-dev libssl-dev
  # the Unicode confusables of ICU's spoof checker (the look-alikes of the program logs' names)
  libicu-dev
  # notifiers
  libmosquitto-dev
  # test peers (the web test client that asks for TLS key updates speaks OpenSSL itself); ss, which
  # shows the system's memory of the web tests' connections (iproute2)
  mosquitto python3 python3-aiosmtpd python3-websockets socat openssl iproute2
  # the key programmer's SQL source: Qt's PostgreSQL, MySQL and ODBC drivers, and the servers its tests
  # start (PostgreSQL, MariaDB, and PostgreSQL again through unixODBC's driver manager)
  libqt6sql6-psql libqt6sql6-mysql libqt6sql6-odbc postgresql mariadb-server unixodbc odbc-postgresql
  # systemd-analyze, which verifies the server's service unit (the tests never talk to a running systemd)
  systemd
  # offscreen rendering of the window programs' screens (Cyrillic glyphs; the status bar's ✅ and 🛑)
  fonts-dejavu-core fonts-noto-color-emoji
  # the toolkit's own texts (standard buttons, file dialogs, the calendar, serial port errors) in Russian
  qt6-translations-l10n
  # a real X display for the window programs where no desktop runs (tools/run-client.sh), and the X
  # client library with which tests and the alarm latency bench read a window's state back from it
  xvfb xauth libxcb1-dev
  # a light window manager, so that the alarm latency bench and the window manager tests run the client
  # as on an operator's desktop (the bench: the X server and its window manager each in a session of
  # their own)
  openbox
  # a sound server with a null sink, so that the alarm latency bench plays the client's sounds where
  # the machine has no audio device
  pulseaudio
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
