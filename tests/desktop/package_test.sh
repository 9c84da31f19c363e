#!/usr/bin/env bash
# Builds the package from this build tree, checks it with lintian, installs it with apt (the
# root-side helper root's and 0755), starts the installed /usr/bin/velmora to its first frame,
# shows its one polkit action, for that helper, through a private polkitd, and removes it again
# without leftovers.
#   package_test.sh <build dir>
set -euo pipefail
build=$(realpath "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a velmora package is already installed on this machine; not touching it"
  exit 77
fi

out=$(mktemp -d /tmp/velmora-package-test.XXXXXX)
cleanup() {
  apt-get purge -y -qq velmora >/dev/null 2>&1 || true
  rm -rf "$out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$top/scripts/package" --build-dir "$build" --out "$out" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
case "$(basename "$deb")" in
  velmora_*_"$(dpkg --print-architecture)".deb) ;;
  *) fail "unexpected package name $(basename "$deb")" ;;
esac

# lintian's verdict is its exit status: 0 no error, 1 errors, 2 or more it could not check the
# package.  A missing lintian is a failure too: an unchecked package must not pass.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps installs it)"
lintian_status=0
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || lintian_status=$?
case $lintian_status in
  0) ;;
  1) fail "lintian reports errors:
$lintian_out" ;;
  *) fail "lintian did not check the package (exit status $lintian_status):
$lintian_out" ;;
esac
fields=$(dpkg-deb -f "$deb" Depends Recommends)
grep -q 'libgtkmm-3.0' <<<"$fields" || fail "Depends were not computed from the binaries: $fields"
grep -q 'Recommends: openvpn, pkexec' <<<"$fields" || fail "Recommends: $fields"

# The root-side helper, the one program pkexec may run for the app, is root's and 0755.
helper=/usr/lib/velmora/libexec/velmora-tunnel
# (The listing is read whole first: grep -q would end the pipe early under pipefail.)
contents=$(dpkg-deb -c "$deb")
grep -Eq "^-rwxr-xr-x root/root .* \.$helper\$" <<<"$contents" \
  || fail "the package does not carry $helper as root's 0755: $(grep libexec <<<"$contents")"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
[ "$(stat -c '%U:%G %a' "$helper")" = "root:root 755" ] \
  || fail "$helper is installed as $(stat -c '%U:%G %a' "$helper")"
[ "$(readlink -f /usr/bin/velmora)" = /usr/lib/velmora/bin/velmora_multiplatform ] \
  || fail "/usr/bin/velmora does not lead to the launcher"
app_id=$(sed -n 's/^VELMORA_APP_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null \
  || fail "metainfo invalid"
for size in 48x48 128x128 256x256 scalable; do
  ls "/usr/share/icons/hicolor/$size/apps/$app_id".* >/dev/null || fail "no $size icon"
done

# The installed program maps its window (the probe exits non-zero when none appears).
"$build/bench/startup_probe" --runs 1 --launcher /usr/bin/velmora >"$out/probe.txt" \
  || fail "the installed app did not reach its first frame: $(cat "$out/probe.txt")"

# pkaction asks polkitd over the system bus: both run privately in a mount namespace of
# their own, so the machine's /run/dbus is never touched.
actions=$(unshare --mount --propagation private bash -c '
  mount -t tmpfs tmpfs /run/dbus
  dbus-daemon --system --fork
  /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
  polkitd=$!
  gdbus wait --system --timeout 5 org.freedesktop.PolicyKit1
  pkaction --verbose --action-id "$1.tunnel"
  kill "$polkitd"; kill "$(cat /run/dbus/pid)"' polkit "$app_id")
grep -q 'message: *Authentication is required to start or stop the Velmora VPN tunnel' \
  <<<"$actions" || fail "pkaction does not show the action: $actions"
# The active session may keep the administrator's authorisation for a while; any other asks
# every time.
grep -q 'implicit any: *auth_admin$' <<<"$actions" || fail "allow_any must be auth_admin: $actions"
grep -q 'implicit inactive: *auth_admin$' <<<"$actions" \
  || fail "allow_inactive must be auth_admin: $actions"
grep -q 'implicit active: *auth_admin_keep$' <<<"$actions" \
  || fail "allow_active must be auth_admin_keep: $actions"
grep -q "exec.path -> $helper\$" <<<"$actions" || fail "the action does not name $helper: $actions"
[ "$(grep -c 'exec.path' <<<"$actions")" -eq 1 ] || fail "more than one exec path: $actions"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora >/dev/null
for path in /usr/bin/velmora /usr/lib/velmora "/usr/share/applications/$app_id.desktop" \
            "/usr/share/polkit-1/actions/$app_id.policy"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after removal"
done
echo "PASS: $(basename "$deb") builds, installs, starts and is removed cleanly"
