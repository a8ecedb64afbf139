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
#   -> BUILD_DIR/wayland/xdg-desktop-portal-wlr (the rebuilt backend),
#      BUILD_DIR/wayland/portals/wlr.portal (what tells the portal about it)
#      and BUILD_DIR/wayland/virtual-pointer (a mouse for the headless desktop)
set -euo pipefail
BUILD_DIR=$(realpath "${1:?usage: tools/wayland-fixture.sh BUILD_DIR}")
TOOLS=$(realpath "$(dirname "$0")")
POINTER_SOURCE=$TOOLS/virtual-pointer/main.cpp
OUT=$BUILD_DIR/wayland
BACKEND=$OUT/xdg-desktop-portal-wlr
USER_NAME=orvex-wayland
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# waybar: a panel whose tray opens the items' menus, for pictures of it.
packages=(sway xwayland xdg-desktop-portal pipewire pipewire-pulse wireplumber dbus wf-recorder waybar
          meson ninja-build pkg-config libwayland-dev wayland-protocols libinih-dev libgbm-dev libdrm-dev
          libsystemd-dev dpkg-dev libpipewire-0.3-dev libglib2.0-bin)
missing=()
for p in "${packages[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

id -u "$USER_NAME" >/dev/null 2>&1 || $SUDO useradd --system --create-home --shell /usr/sbin/nologin "$USER_NAME"

# Built here, not by CMake: it needs the Wayland client library, which only
# this script installs.
mkdir -p "$OUT"
rm -f "$OUT/unavailable"
[ "$OUT/virtual-pointer" -nt "$POINTER_SOURCE" ] ||
  c++ -O1 -std=c++17 "$POINTER_SOURCE" $(pkg-config --cflags --libs wayland-client) -o "$OUT/virtual-pointer"

# Bumped when the changes below change, so an older build is made again.
FIXTURE_VERSION=2
[ -x "$BACKEND" ] && [ -f "$OUT/portals/wlr.portal" ] && [ "$(cat "$OUT/fixture-version" 2>/dev/null)" = "$FIXTURE_VERSION" ] &&
  exit 0
mkdir -p "$OUT/source"
cd "$OUT/source"
if ! ls -d xdg-desktop-portal-wlr-*/ >/dev/null 2>&1; then
  # The source line is there only for this download, and names the archive
  # this machine's apt already uses. Without one the Wayland cases skip and
  # say why (WaylandSessionMissing reads the reason).
  if ! line=$("$TOOLS/deb-src-line" 2>&1); then
    echo "Wayland session fixture not built: $line" | tee "$OUT/unavailable" >&2
    exit 0
  fi
  list=$(mktemp "${TMPDIR:-/tmp}"/orvex-deb-src-XXXXXX.list)
  trap 'rm -f "$list"' EXIT
  echo "$line" >"$list"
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
# What a desktop's "stop sharing" button does, which this backend has no
# button for: org.orvex.TestFixture.StopSharing on its object says Closed
# for every session, so the portal closes them and tells the recorder.
export STOP_SHARING='static int method_stop_sharing(sd_bus_message *msg, void *data, sd_bus_error *ret_error) {
	struct xdpw_state *state = data;
	struct xdpw_session *sess;
	wl_list_for_each(sess, &state->xdpw_sessions, link) {
		sd_bus_emit_signal(state->bus, sess->session_handle, "org.freedesktop.impl.portal.Session", "Closed", "");
	}
	return sd_bus_reply_method_return(msg, "");
}

static const sd_bus_vtable stop_sharing_vtable[] = {
	SD_BUS_VTABLE_START(0),
	SD_BUS_METHOD("StopSharing", "", "", method_stop_sharing, SD_BUS_VTABLE_UNPRIVILEGED),
	SD_BUS_VTABLE_END
};
'
if ! grep -q StopSharing src/screencast/screencast.c; then
  perl -0pi -e 's/int xdpw_screencast_init\(struct xdpw_state \*state\) \{/$ENV{STOP_SHARING}\n$&/' src/screencast/screencast.c
  perl -0pi -e 's/(\treturn sd_bus_add_object_vtable\(state->bus, &slot, object_path, interface_name,\s*screencast_vtable, state\);)/\tsd_bus_add_object_vtable(state->bus, NULL, object_path, "org.orvex.TestFixture", stop_sharing_vtable, state);\n$1/' \
    src/screencast/screencast.c
fi
grep -q '"org.orvex.TestFixture", stop_sharing_vtable' src/screencast/screencast.c
rm -rf build
meson setup build -Dman-pages=disabled -Dsd-bus-provider=libsystemd >/dev/null
ninja -C build >/dev/null
cp build/xdg-desktop-portal-wlr "$BACKEND"
# The portal finds the backend by this file, in a folder of the tests' own.
mkdir -p "$OUT/portals"
cp wlr.portal "$OUT/portals/"
echo "$FIXTURE_VERSION" >"$OUT/fixture-version"
