#!/usr/bin/env bash
# The headless Wayland session the tests record: its Debian packages, the
# unprivileged user it runs as (sway refuses root), and the wlroots portal
# backend rebuilt so that it serves shared-memory pictures without a GPU
# (Debian's 0.7.0 insists on DMA-BUF, which the software renderer never
# offers). Run by tools/test.sh, not by install-deps.sh: on a real desktop
# the system's own backend is the one to use, and this one is never
# installed over it.
#
#   tools/wayland-fixture.sh BUILD_DIR
#   -> BUILD_DIR/wayland/xdg-desktop-portal-wlr (the rebuilt backend) and
#      BUILD_DIR/wayland/portals/wlr.portal (what tells the portal about it)
set -euo pipefail
BUILD_DIR=$(realpath "${1:?usage: tools/wayland-fixture.sh BUILD_DIR}")
OUT=$BUILD_DIR/wayland
BACKEND=$OUT/xdg-desktop-portal-wlr
USER_NAME=orvex-wayland
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

packages=(sway xwayland xdg-desktop-portal pipewire pipewire-pulse wireplumber dbus wf-recorder
          meson ninja-build pkg-config libwayland-dev wayland-protocols libinih-dev libgbm-dev libdrm-dev
          libsystemd-dev dpkg-dev libpipewire-0.3-dev)
missing=()
for p in "${packages[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

id -u "$USER_NAME" >/dev/null 2>&1 || $SUDO useradd --system --create-home --shell /usr/sbin/nologin "$USER_NAME"

[ -x "$BACKEND" ] && [ -f "$OUT/portals/wlr.portal" ] && exit 0
mkdir -p "$OUT/source"
cd "$OUT/source"
if ! ls -d xdg-desktop-portal-wlr-*/ >/dev/null 2>&1; then
  # The source line is there only for this download.
  list=$(mktemp /tmp/orvex-deb-src-XXXXXX.list)
  trap 'rm -f "$list"' EXIT
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$list"
  apt_options=(-o "Dir::Etc::SourceList=$list" -o Dir::Etc::SourceParts=- -o APT::Get::List-Cleanup=0)
  $SUDO apt-get "${apt_options[@]}" update -qq
  apt-get "${apt_options[@]}" source -qq --download-only xdg-desktop-portal-wlr >/dev/null 2>&1
  dpkg-source -x --no-check xdg-desktop-portal-wlr_*.dsc >/dev/null
fi
cd xdg-desktop-portal-wlr-*/
# Shared memory is enough: only the DMA-BUF half of the format check goes.
perl -0pi -e 's/if \(cast->screencopy_frame_info\[WL_SHM\]\.format == DRM_FORMAT_INVALID \|\|\s*\(cast->ctx->state->screencast_version >= 3 &&\s*cast->screencopy_frame_info\[DMABUF\]\.format == DRM_FORMAT_INVALID\)\) \{/if (cast->screencopy_frame_info[WL_SHM].format == DRM_FORMAT_INVALID) {/' \
  src/screencast/screencast.c
grep -q 'screencopy_frame_info\[WL_SHM\].format == DRM_FORMAT_INVALID) {' src/screencast/screencast.c
rm -rf build
meson setup build -Dman-pages=disabled -Dsd-bus-provider=libsystemd >/dev/null
ninja -C build >/dev/null
cp build/xdg-desktop-portal-wlr "$BACKEND"
# The portal finds the backend by this file, in a folder of the tests' own.
mkdir -p "$OUT/portals"
cp wlr.portal "$OUT/portals/"
