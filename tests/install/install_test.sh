#!/bin/bash
# Installs the build into a fresh prefix, the way a user or an administrator
# would, and checks what the install leaves behind and how the installed program
# runs from there.
#   install_test.sh BUILD_DIR CONFIG layout    the installed files and their metadata
#   install_test.sh BUILD_DIR CONFIG launch    started from its desktop entry, in Xvfb
#   install_test.sh BUILD_DIR CONFIG shared    a read-only install that users share
#   install_test.sh BUILD_DIR CONFIG package   the portable folder CPack packs
#   install_test.sh BUILD_DIR CONFIG deb       the Debian package CPack packs (exit 77,
#                                              skipped, where dpkg-deb is missing)
set -euo pipefail

build=$1 config=$2 case=$3
photo=Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg
caption='Tarnwell, version 25 Jan 19'
crlf=$'\r\n'

work=$(mktemp -d)
pids=()
cleanup() {
    # The program first, then its X server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --config "$config" --prefix "$prefix" >/dev/null
settings=$prefix/bin/Tarnwellini.txt

# Width and height from a PNG file's header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
}

# An X server of our own for the program, stopped with it.
. "$(dirname "$0")/../../scripts/xvfb.sh"
own_xvfb() {
    start_xvfb || fail "Xvfb did not start"
    pids+=("$XVFB_PID")
    export QT_QPA_PLATFORM=xcb
}

# True while the process runs (a process that has ended but not been reaped
# yet, because nobody waits for it, counts as ended).
running() {
    [ -e "/proc/$1" ] && ! grep -q '^[^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

wait_exit() {
    for _ in $(seq 200); do
        running "$1" || return 0
        sleep 0.05
    done
    return 1
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Loads and fills, then quits with buQuit. A failed load would leave its modal
# error report open, which blocks the click on buQuit: the program would not end.
load_fill_quit() {
    local window=$1 pid=$2
    click "$window" 68 20    # buLoadRawImage
    click "$window" 242 52   # buFillDestImg
    sleep 0.5
    if xdotool search --onlyvisible --name '^Tarnwell$' >/dev/null 2>&1; then
        fail "an error report opened"
    fi
    click "$window" 240 20   # buQuit, centred in a client area 480 wide
    if ! wait_exit "$pid"; then
        if xdotool search --onlyvisible --name '^Tarnwell$' >/dev/null 2>&1; then
            fail "an error report opened on closing"
        fi
        fail "the program did not end after buQuit"
    fi
}

case $case in
layout)
    expected="bin/tarnwell
share/applications/tarnwell.desktop
share/icons/hicolor/128x128/apps/tarnwell.png
share/icons/hicolor/16x16/apps/tarnwell.png
share/icons/hicolor/256x256/apps/tarnwell.png
share/icons/hicolor/32x32/apps/tarnwell.png
share/icons/hicolor/48x48/apps/tarnwell.png
share/icons/hicolor/64x64/apps/tarnwell.png
share/icons/hicolor/scalable/apps/tarnwell.svg
share/metainfo/org.tarnwell.tarnwell.metainfo.xml
share/tarnwell/$photo"
    actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual"))"
    [ -x "$prefix/bin/tarnwell" ] || fail "bin/tarnwell is not executable"
    for dir in "$prefix"/share/icons/hicolor/*x*; do
        size=$(basename "$dir")
        [ "$(png_size "$dir/apps/tarnwell.png")" = "$size" ] || fail "$dir: not $size"
    done
    cmp -s "$prefix/share/tarnwell/$photo" "$(dirname "$0")/../../resources/sample/$photo" ||
        fail "the installed photograph differs from the sample"

    entry=$prefix/share/applications/tarnwell.desktop
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    grep -qx "Path=$prefix/share/tarnwell" "$entry" || fail "Path does not name the photograph's folder"
    grep -qx "Exec=$prefix/bin/tarnwell" "$entry" || fail "Exec does not name the installed program"
    grep -qx "Icon=tarnwell" "$entry" || fail "Icon is not the theme name"

    # The screenshot URL is only a name here: nothing is fetched.
    metainfo=$prefix/share/metainfo/org.tarnwell.tarnwell.metainfo.xml
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) ||
        fail "appstreamcli validate: $out"
    echo "$out" | grep -q '^[EWIP]:' && fail "appstreamcli validate: $out"
    grep -q '<launchable type="desktop-id">tarnwell.desktop</launchable>' "$metainfo" ||
        fail "the metainfo does not name the desktop entry"
    ;;

launch)
    # As a desktop menu starts it: glib's launcher reads the installed entry,
    # changes to its Path and runs its Exec.
    own_xvfb
    [ ! -e "$settings" ] || fail "a settings file is there before the first run"
    cd "$work"
    gio launch "$prefix/share/applications/tarnwell.desktop"
    window=$(wait_window "$caption") || fail "the window did not appear"
    pid=$(xdotool getwindowpid "$window")
    pids+=("$pid")
    [ "$(readlink "/proc/$pid/exe")" = "$prefix/bin/tarnwell" ] || fail "not the installed program"
    [ "$(readlink "/proc/$pid/cwd")" = "$prefix/share/tarnwell" ] ||
        fail "started in $(readlink "/proc/$pid/cwd"), not the photograph's folder"
    load_fill_quit "$window" "$pid"
    expected="[WindowProperties]${crlf}Height=340${crlf}Width=480${crlf}Top=10${crlf}Left=10${crlf}"
    [ -f "$settings" ] || fail "no settings file beside the installed executable"
    [ "$(cat "$settings"; echo .)" = "$expected." ] ||
        fail "settings file: $(od -c "$settings")"
    ;;

shared)
    # An administrator installs for everyone: the prefix belongs to root and
    # nobody else may write to bin/, except to the settings file prepared there.
    chmod -R a+rX,go-w "$work"
    printf '[WindowProperties]\nHeight=300\nWidth=500\nTop=40\nLeft=30\n' >"$settings"
    chmod 666 "$settings"
    own_xvfb
    cd "$prefix/share/tarnwell"
    # The user's environment is reset; the sanitizer settings of a sanitizer build pass on.
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
        env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$prefix/bin/tarnwell" &
    pid=$!
    pids+=("$pid")
    window=$(wait_window "$caption") || fail "the window did not appear"
    load_fill_quit "$window" "$pid"
    wait "$pid" || fail "the program ended with status $?"
    expected="[WindowProperties]${crlf}Height=300${crlf}Width=500${crlf}Top=40${crlf}Left=30${crlf}"
    [ "$(cat "$settings"; echo .)" = "$expected." ] ||
        fail "settings file: $(od -c "$settings")"
    [ "$(stat -c '%U %a' "$settings")" = "root 666" ] ||
        fail "the settings file is now $(stat -c '%U %a' "$settings")"
    [ "$(LC_ALL=C ls -A "$prefix/bin")" = "$(printf 'Tarnwellini.txt\ntarnwell')" ] ||
        fail "bin/ holds $(ls -A "$prefix/bin")"
    ;;

package)
    cpack -G TGZ -C "$config" --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
    archive=$(echo "$work"/package/Tarnwell-*-Linux.tar.gz)
    [ -f "$archive" ] || fail "no archive"
    mkdir "$work/unpacked"
    tar -xzf "$archive" -C "$work/unpacked"
    top=$(echo "$work"/unpacked/*)
    [ "$(basename "$archive" .tar.gz)" = "$(basename "$top")" ] || fail "not one folder: $top"
    diff <(cd "$prefix" && find . | LC_ALL=C sort) <(cd "$top" && find . | LC_ALL=C sort) ||
        fail "the portable folder differs from the install"
    # It has no fixed place: its desktop entry is the plain one, without Path.
    out=$(desktop-file-validate "$top/share/applications/tarnwell.desktop" 2>&1) ||
        fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    cmp -s "$top/share/applications/tarnwell.desktop" "$(dirname "$0")/../../resources/tarnwell.desktop" ||
        fail "the portable desktop entry names a folder: $(cat "$top/share/applications/tarnwell.desktop")"
    # It runs from wherever it was unpacked.
    mv "$top" "$work/moved"
    own_xvfb
    cd "$work/moved/share/tarnwell"
    ../../bin/tarnwell &
    pid=$!
    pids+=("$pid")
    window=$(wait_window "$caption") || fail "the window did not appear"
    load_fill_quit "$window" "$pid"
    wait "$pid" || fail "the program ended with status $?"
    [ -f "$work/moved/bin/Tarnwellini.txt" ] || fail "no settings file beside the executable"
    ;;

deb)
    command -v dpkg-deb >/dev/null ||
        { echo "install deb: skipped: dpkg-deb is not installed (package dpkg)"; exit 77; }
    eval "$(cmake -P "$(dirname "$0")/../../cmake/TarnwellFacts.cmake")"
    cpack -G DEB -C "$config" --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null 2>&1 ||
        fail "cpack -G DEB: $(cpack -G DEB -C "$config" --config "$build/CPackConfig.cmake" -B "$work/package" 2>&1)"
    arch=$(dpkg --print-architecture)
    deb=$work/package/tarnwell_${TARNWELL_VERSION}-1_$arch.deb
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/package")"

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = tarnwell ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$TARNWELL_VERSION-1" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
    [ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    description=$(field Description)
    [ "$(echo "$description" | wc -l)" -gt 3 ] || fail "no long description: $description"
    # Every library the executable needs comes from a package the package depends on,
    # with the version that its symbols need (dpkg-shlibdeps), and Qt's platform plugin,
    # which Qt opens at run time.
    depends=$(field Depends)
    depended=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ |].*//')
    mkdir "$work/root"
    dpkg-deb -x "$deb" "$work/root"
    exe=$work/root/usr/lib/tarnwell/tarnwell
    # dpkg knows a library by the path its package ships, /lib or /usr/lib.
    owner_of() {
        local path
        for path in "$1" "${1#/usr}" "/usr$1" "$(readlink -f "$1")"; do
            dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1 | grep . && return 0
        done
        return 1
    }
    for soname in $(LC_ALL=C readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        library=$(ldconfig -p | awk -v n="$soname" '$1 == n { print $NF; exit }')
        owner=$(owner_of "$library") || fail "no package holds $soname ($library)"
        echo "$depended" | grep -qxF "$owner" ||
            fail "Depends lacks $owner (for $soname): $depends"
    done
    echo "$depended" | grep -qx qt6-qpa-plugins || fail "Depends lacks qt6-qpa-plugins"

    # The files: nothing under /usr/local or outside /usr, everything root's, nothing in
    # /usr that another user may write; the settings file beside the executable is a link
    # out of /usr to the state that the scripts make.
    listing=$(dpkg-deb -c "$deb")
    expected="./usr/bin/tarnwell -> ../lib/tarnwell/tarnwell
./usr/lib/tarnwell/Tarnwellini.txt -> /var/lib/tarnwell/Tarnwellini.txt
./usr/lib/tarnwell/tarnwell
./usr/share/applications/tarnwell.desktop
./usr/share/doc/tarnwell/changelog.Debian.gz
./usr/share/doc/tarnwell/copyright
./usr/share/icons/hicolor/128x128/apps/tarnwell.png
./usr/share/icons/hicolor/16x16/apps/tarnwell.png
./usr/share/icons/hicolor/256x256/apps/tarnwell.png
./usr/share/icons/hicolor/32x32/apps/tarnwell.png
./usr/share/icons/hicolor/48x48/apps/tarnwell.png
./usr/share/icons/hicolor/64x64/apps/tarnwell.png
./usr/share/icons/hicolor/scalable/apps/tarnwell.svg
./usr/share/lintian/overrides/tarnwell
./usr/share/man/man1/tarnwell.1.gz
./usr/share/metainfo/org.tarnwell.tarnwell.metainfo.xml
./usr/share/tarnwell/$photo"
    actual=$(echo "$listing" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
        LC_ALL=C sort)
    [ "$actual" = "$expected" ] || fail "packaged files differ:
$(diff <(echo "$expected") <(echo "$actual"))"
    echo "$listing" | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' ||
        fail "files not root's"
    echo "$listing" | awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w") { bad = 1; print } END { exit bad }' ||
        fail "writable by others in /usr"
    echo "$listing" | awk '$1 ~ /^-/ && $6 == "./usr/lib/tarnwell/tarnwell" && $1 != "-rwxr-xr-x" { exit 1 }' ||
        fail "the executable is not 0755"

    entry=$work/root/usr/share/applications/tarnwell.desktop
    grep -qx "Path=/usr/share/tarnwell" "$entry" || fail "Path does not name /usr/share/tarnwell"
    grep -qx "Exec=/usr/bin/tarnwell" "$entry" || fail "Exec does not name /usr/bin/tarnwell"
    out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
    [ "$("$work/root/usr/bin/tarnwell" --version)" = "$caption" ] || fail "--version through the link"
    copyright=$work/root/usr/share/doc/tarnwell/copyright
    while IFS= read -r line; do
        [ -z "$line" ] || grep -qxF " $line" "$copyright" || fail "copyright lacks the licence line: $line"
    done <"$(dirname "$0")/../../LICENSE"
    manual=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$work/root/usr/share/man/man1/tarnwell.1.gz" 2>&1 >/dev/null) || fail "man: $manual"
    [ -z "$manual" ] || fail "man warns: $manual"
    # The names, in the page's source with its minus signs as the hyphens they print as.
    manual=$(gzip -dc "$work/root/usr/share/man/man1/tarnwell.1.gz" | sed 's/\\-/-/g')
    for word in -help -version "$photo" /usr/lib/tarnwell/Tarnwellini.txt /var/lib/tarnwell/Tarnwellini.txt \
        /usr/share/tarnwell; do
        echo "$manual" | grep -qF -- "$word" || fail "the manual page does not name $word: $manual"
    done

    # The maintainer scripts, run on a root of their own (DPKG_ROOT) as dpkg runs them.
    dpkg-deb -e "$deb" "$work/control"
    for script in postinst postrm; do
        [ "$(stat -c %a "$work/control/$script")" = 755 ] || fail "$script is not 0755"
    done
    sysroot=$work/sysroot
    state=$sysroot/var/lib/tarnwell
    mkdir -p "$sysroot"
    defaults="[WindowProperties]${crlf}Height=340${crlf}Width=480${crlf}Top=10${crlf}Left=10${crlf}"
    DPKG_ROOT=$sysroot "$work/control/postinst" configure ""
    [ "$(cat "$state/Tarnwellini.txt"; echo .)" = "$defaults." ] ||
        fail "the installed settings file: $(od -c "$state/Tarnwellini.txt")"
    [ "$(stat -c '%U %a' "$state" "$state/Tarnwellini.txt" | tr '\n' ' ')" = "root 755 root 666 " ] ||
        fail "state modes: $(stat -c '%n %U %a' "$state" "$state/Tarnwellini.txt")"
    [ "$(ls -A "$state")" = Tarnwellini.txt ] || fail "the state folder holds $(ls -A "$state")"
    printf 'kept\n[WindowProperties]\nHeight=1\n' >"$state/Tarnwellini.txt"
    chmod 640 "$state/Tarnwellini.txt"
    kept=$(sha256sum <"$state/Tarnwellini.txt")
    DPKG_ROOT=$sysroot "$work/control/postinst" configure "$TARNWELL_VERSION-1"
    DPKG_ROOT=$sysroot "$work/control/postrm" upgrade "$TARNWELL_VERSION-1"
    DPKG_ROOT=$sysroot "$work/control/postrm" remove
    [ "$(sha256sum <"$state/Tarnwellini.txt")" = "$kept" ] || fail "an upgrade or removal changed the file"
    [ "$(stat -c %a "$state/Tarnwellini.txt")" = 640 ] || fail "an upgrade changed the file's mode"
    DPKG_ROOT=$sysroot "$work/control/postrm" purge
    [ ! -e "$state" ] || fail "a purge left $(ls -A "$state")"
    [ -d "$sysroot/var/lib" ] || fail "a purge removed /var/lib"

    # The packaged program as a user other than root: started through /usr/bin, it finds
    # its settings file beside /usr/lib/tarnwell/tarnwell, follows the link to the shared
    # file in a folder it may not write, and rewrites that file in place.
    chmod -R a+rX,go-w "$work"
    DPKG_ROOT=$sysroot "$work/control/postinst" configure ""
    ln -sfn "$state/Tarnwellini.txt" "$work/root/usr/lib/tarnwell/Tarnwellini.txt"
    inode=$(stat -c %i "$state/Tarnwellini.txt")
    own_xvfb
    cd "$work/root/usr/share/tarnwell"
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
        env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME=/nonexistent LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
        "$work/root/usr/bin/tarnwell" &
    pid=$!
    pids+=("$pid")
    window=$(wait_window "$caption") || fail "the window did not appear"
    xdotool windowmove --sync "$window" 70 60 windowsize --sync "$window" 520 300
    sleep 0.3
    xdotool mousemove --window "$window" 260 20 click 1  # buQuit, centred in 520
    wait_exit "$pid" || fail "the program did not end after buQuit"
    wait "$pid" || fail "the program ended with status $?"
    expected="[WindowProperties]${crlf}Height=300${crlf}Width=520${crlf}Top=60${crlf}Left=70${crlf}"
    [ "$(cat "$state/Tarnwellini.txt"; echo .)" = "$expected." ] ||
        fail "settings file: $(od -c "$state/Tarnwellini.txt")"
    [ "$(stat -c '%i %U %a' "$state/Tarnwellini.txt")" = "$inode root 666" ] ||
        fail "the settings file was not rewritten in place: $(stat -c '%i %U %a' "$state/Tarnwellini.txt")"
    [ -L "$work/root/usr/lib/tarnwell/Tarnwellini.txt" ] || fail "the link was replaced"
    [ "$(ls -A "$state")" = Tarnwellini.txt ] || fail "the state folder holds $(ls -A "$state")"

    if command -v lintian >/dev/null; then
        out=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $out"
        echo "$out" | grep -E '^[EW]:' && fail "lintian: $out"
        echo "lintian: ${out:-no tags}"
    else
        echo "lintian is not installed (scripts/install-deps.sh deb): its check is skipped"
    fi
    ;;

*)
    fail "unknown case $case"
    ;;
esac
echo "install $case: passed"
