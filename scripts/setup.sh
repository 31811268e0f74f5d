#!/usr/bin/env bash
# Installs everything the build, the program and the tests need, when missing.
# Idempotent and non-interactive; runs as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  # toolchain
  build-essential cmake pkg-config clang-19 libclang-rt-19-dev googletest libgtest-dev libgmock-dev
  # core libraries
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libsecret-1-dev libcurl4-openssl-dev
  libbrotli-dev brotli libolm-dev libssl-dev liblinphone-dev ca-certificates
  # window, tray, notifications
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libdbusmenu-glib-dev
  # test peers and session services
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools sip-tester kamailio kamailio-tls-modules linphone-cli
  # the SRTP tests read the engine's media at the far end's port (libsrtp)
  libsrtp2-dev
  # a best-effort SRTP phone (SDES keys in RTP/AVP) for the SRTP tests, headless
  baresip-core
  pulseaudio pulseaudio-utils sox webkit2gtk-driver chromium
  # the web view plays voicemail, recordings and greetings through GStreamer (WAV, MP3, Ogg)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  # real pointer and keys for the native file chooser and drag and drop in window tests
  xdotool
  python3 python3-matrix-nio python3-olm imagemagick openssl python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0
  # desktop integration: validating the desktop entry and metainfo, rendering icons/icon.svg
  desktop-file-utils appstream librsvg2-bin
)
# The page build needs node with npm; some node packages bundle npm, Debian's splits it out.
command -v node >/dev/null 2>&1 || apt_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || apt_packages+=(npm)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# kamailio is only a test peer: never leave the packaged service running.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now kamailio >/dev/null 2>&1 || true; fi

if [ -f ui/package.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
