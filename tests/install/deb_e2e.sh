#!/bin/bash
# The Debian package's whole life on a pristine Debian 12 root, as its users meet it:
#
#   ../shared/tools/fresh-debian/run.sh . tests/install/deb_e2e.sh
#
# Builds the package and a rebuild of it (revision 2) with `make deb`, takes the root
# back to the packages it started with, installs the package with apt (which brings
# what it needs from Debian's archive), then as two users in turn, under Xvfb, starts
# the program (the first from the menu entry, the second as `tarnwell`), moves and
# resizes its window and closes it: each close stores, in place, and the second user's
# window opens where the first user's closed. Then upgrades to the rebuild (the settings
# file kept byte for byte), removes (the file kept) and purges (nothing of the package
# left). Root only, and it changes the system's packages: run it on a root to spare.
set -euo pipefail

t0=$(date +%s)
say() { echo "deb_e2e: $*"; }
fail() {
    echo "deb_e2e: FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root, on a system to spare (see the comment at the top)"
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

installed() {
    dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' |
        LC_ALL=C sort
}
before=$(installed)
say "the root starts with $(echo "$before" | wc -l) packages"

# --- The package, and a rebuild of it for the upgrade -----------------------------------
t=$(date +%s)
make deb
make deb DEB_RELEASE=2
say "make deb (with the build's packages) took $(($(date +%s) - t)) s"
eval "$(cmake -P cmake/TarnwellFacts.cmake)"
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
chmod 755 "$work"  # apt reads the packages from here as its own user
cp "build-deb/tarnwell_${TARNWELL_VERSION}-1_$arch.deb" "build-deb/tarnwell_${TARNWELL_VERSION}-2_$arch.deb" "$work/"
deb1=$work/tarnwell_${TARNWELL_VERSION}-1_$arch.deb
deb2=$work/tarnwell_${TARNWELL_VERSION}-2_$arch.deb
say "package: $(basename "$deb1"), $(stat -c %s "$deb1") bytes, Installed-Size $(dpkg-deb -f "$deb1" Installed-Size) KiB"
say "Depends: $(dpkg-deb -f "$deb1" Depends)"
say "lintian: $(lintian "$deb1" 2>&1 | sed 's/^/  /' || true)"
say "files:"
dpkg-deb -c "$deb1" | awk '{ $3 = $4 = $5 = ""; print "  " $0 }'
dpkg-deb -c "$deb1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||' >"$work/listing"

# --- Back to the packages the root started with ----------------------------------------
t=$(date +%s)
extra=$(LC_ALL=C comm -13 <(echo "$before") <(installed))
# shellcheck disable=SC2086
apt-get purge -y -q $extra >/dev/null
[ "$(installed)" = "$before" ] || fail "the root does not go back: $(LC_ALL=C comm -3 <(echo "$before") <(installed))"
say "purged the $(echo "$extra" | wc -w) packages of the build in $(($(date +%s) - t)) s"

# --- The install, as a user of Debian 12 makes it ---------------------------------------
t=$(date +%s)
apt-get install -y -q "$deb1"
pulled=$(LC_ALL=C comm -13 <(echo "$before") <(installed) | grep -vx tarnwell || true)
say "apt-get install took $(($(date +%s) - t)) s and brought $(echo "$pulled" | wc -w) packages besides tarnwell"
# What the package needs and what those need in turn (Depends, Pre-Depends), and what
# apt adds because its configuration installs recommended packages.
closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances tarnwell | grep -v '^ ' | sed 's/:.*//' | LC_ALL=C sort -u)
by_recommends=$(LC_ALL=C comm -23 <(echo "$pulled") <(echo "$closure"))
say "of those, $(echo "$by_recommends" | wc -w) came as recommended packages, not dependencies:" $by_recommends
echo "$pulled" | grep -E '^(g\+\+|gcc|cpp|cmake|ninja-build|lintian|dpkg-dev|make)(-[0-9]+)?$|-dev$' &&
    fail "the install brought build tools"
echo "$pulled" | sed 's/^/  /'

[ "$(readlink /usr/bin/tarnwell)" = ../lib/tarnwell/tarnwell ] || fail "/usr/bin/tarnwell"
[ "$(tarnwell --version)" = "$TARNWELL_CAPTION" ] || fail "tarnwell --version"
settings=/var/lib/tarnwell/Tarnwellini.txt
[ "$(readlink /usr/lib/tarnwell/Tarnwellini.txt)" = "$settings" ] || fail "the settings link"
crlf=$'\r\n'
placement() { echo "[WindowProperties]${crlf}Height=$1${crlf}Width=$2${crlf}Top=$3${crlf}Left=$4${crlf}."; }
[ "$(cat "$settings"; echo .)" = "$(placement 340 480 10 10)" ] || fail "the installed file: $(od -c "$settings")"
[ "$(stat -c '%U %G %a' /var/lib/tarnwell "$settings" | tr '\n' ' ')" = "root root 755 root root 666 " ] ||
    fail "modes: $(stat -c '%n %U %G %a' /var/lib/tarnwell "$settings")"
inode=$(stat -c %i "$settings")

# --- Two users in turn -------------------------------------------------------------------
scripts/install-deps.sh --only debcheck
. scripts/xvfb.sh
start_xvfb || fail "Xvfb did not start"
trap 'kill "$XVFB_PID" 2>/dev/null || true; rm -rf "$work"' EXIT
for user in tarnwell-ann tarnwell-ben; do
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
done
as() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
        env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME="/home/$user" "$@"
}
wait_gone() {
    for _ in $(seq 200); do
        [ -e "/proc/$1" ] && ! grep -q '^[^)]*) Z' "/proc/$1/stat" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
error_box() { xdotool search --onlyvisible --name '^Tarnwell$' >/dev/null 2>&1; }
# The window's place and size as the X server has them: "LEFT TOP WIDTH HEIGHT".
geometry() {
    xdotool getwindowgeometry --shell "$1" | awk -F= '{ v[$1] = $2 } END { print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }'
}
# Moves and resizes the window, then closes it with buQuit (centred in its width).
move_resize_quit() {
    local window=$1 pid=$2 left=$3 top=$4 width=$5 height=$6
    xdotool windowmove --sync "$window" "$left" "$top" windowsize --sync "$window" "$width" "$height"
    sleep 0.5
    [ "$(geometry "$window")" = "$left $top $width $height" ] || fail "moved to $(geometry "$window")"
    click "$window" $((width / 2)) 20
    wait_gone "$pid" || { error_box && fail "the close reported an error"; fail "no end after buQuit"; }
}

# Ann from the menu: the desktop's launcher reads the entry, changes to its Path.
cd /
as tarnwell-ann gio launch /usr/share/applications/tarnwell.desktop
window=$(wait_window "$TARNWELL_CAPTION") || fail "Ann's window did not appear"
pid=$(xdotool getwindowpid "$window")
[ "$(stat -c %U "/proc/$pid")" = tarnwell-ann ] || fail "not Ann's program"
[ "$(readlink "/proc/$pid/exe")" = /usr/lib/tarnwell/tarnwell ] || fail "exe $(readlink "/proc/$pid/exe")"
[ "$(readlink "/proc/$pid/cwd")" = /usr/share/tarnwell ] || fail "started in $(readlink "/proc/$pid/cwd")"
[ "$(geometry "$window")" = "10 10 480 340" ] || fail "Ann's window opened at $(geometry "$window")"
click "$window" 68 20    # buLoadRawImage
click "$window" 242 52   # buFillDestImg
sleep 0.5
error_box && fail "the load from the menu reported an error"
move_resize_quit "$window" "$pid" 70 60 520 300
[ "$(cat "$settings"; echo .)" = "$(placement 300 520 60 70)" ] || fail "after Ann: $(od -c "$settings")"
say "Ann (from the menu, in /usr/share/tarnwell) loaded, filled, moved, resized and closed: stored"

# Ben from a terminal, in his home folder: his window opens where Ann left hers.
cd /home/tarnwell-ben
as tarnwell-ben tarnwell &
pid=$!
window=$(wait_window "$TARNWELL_CAPTION") || fail "Ben's window did not appear"
[ "$(geometry "$window")" = "70 60 520 300" ] || fail "Ben's window opened at $(geometry "$window")"
move_resize_quit "$window" "$pid" 200 150 600 400
wait "$pid" || fail "Ben's program ended with status $?"
[ "$(cat "$settings"; echo .)" = "$(placement 400 600 150 200)" ] || fail "after Ben: $(od -c "$settings")"
say "Ben (as tarnwell) opened where Ann closed, moved, resized and closed: stored"

[ "$(stat -c '%i %U %G %a' "$settings")" = "$inode root root 666" ] ||
    fail "not stored in place: $(stat -c '%i %U %G %a' "$settings")"
[ -L /usr/lib/tarnwell/Tarnwellini.txt ] || fail "the link was replaced"
[ "$(ls -A /var/lib/tarnwell)" = Tarnwellini.txt ] || fail "/var/lib/tarnwell holds $(ls -A /var/lib/tarnwell)"
for user in tarnwell-ann tarnwell-ben; do
    [ ! -e "/home/$user/.local/state/tarnwell" ] || fail "$user has journals left: $(ls -R "/home/$user/.local/state/tarnwell")"
done
cd /

# --- Upgrade, remove, purge ------------------------------------------------------------
kept=$(sha256sum <"$settings")
apt-get install -y -q "$deb2" >/dev/null
[ "$(dpkg-query -W -f='${Version}' tarnwell)" = "${TARNWELL_VERSION}-2" ] || fail "no upgrade"
[ "$(sha256sum <"$settings")" = "$kept" ] || fail "the upgrade changed the file: $(od -c "$settings")"
[ "$(stat -c '%i %U %a' "$settings")" = "$inode root 666" ] || fail "the upgrade replaced the file"
say "upgraded to ${TARNWELL_VERSION}-2: the settings file kept byte for byte"

apt-get remove -y -q tarnwell >/dev/null
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' tarnwell)" = "rc " ] || fail "not removed"
[ ! -e /usr/lib/tarnwell ] && [ ! -e /usr/bin/tarnwell ] || fail "the program is left after remove"
[ "$(sha256sum <"$settings")" = "$kept" ] || fail "remove changed the settings file"
say "removed: the program gone, the settings file kept"

apt-get purge -y -q tarnwell >/dev/null
! dpkg-query -W tarnwell >/dev/null 2>&1 || fail "dpkg still knows tarnwell after purge"
[ ! -e /var/lib/tarnwell ] || fail "purge left /var/lib/tarnwell"
while read -r path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "purge left $path"
done <"$work/listing"
[ ! -e /usr/share/tarnwell ] && [ ! -e /usr/share/doc/tarnwell ] || fail "purge left a folder"
say "purged: nothing of the package left"
say "passed in $(($(date +%s) - t0)) s"
