#!/bin/bash
# The Windows packages as a user gets them, run under Wine with none of the
# build's DLL folders on the path, so that only what a package brings is there.
#   package_test.sh BUILD_DIR zip        unpacked into a folder with spaces and non-ASCII
#                                        letters in its name, started there: it loads the
#                                        photograph beside it, a close writes the settings beside it
#   package_test.sh BUILD_DIR installer  silent per-user install, the Start-menu entry
#                                        starts it, a close writes the settings, silent
#                                        uninstall leaves the user's folders and registry as
#                                        the install found them
set -euo pipefail
# shellcheck source=tests/windows/wine_test_lib.sh
. "$(dirname "$0")/wine_test_lib.sh"

build=$1 case=$2
export WINEPATH=';'

# The files a package must hold besides the licence notices.
expected_files=(Tarnwell.exe "$photo" LICENSE.txt licenses/THIRD-PARTY-NOTICES.txt
    Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libjpeg-62.dll
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
    platforms/qwindows.dll styles/qwindowsvistastyle.dll)
check_tree() {
    for f in "${expected_files[@]}"; do
        [ -f "$1/$f" ] || fail "$f is missing from $1"
    done
    [ ! -e "$1/Tarnwellini.txt" ] || fail "the package brings a settings file"
}

# The program in folder $1 is running: the load shows the photograph, a close
# ends it and writes the settings file beside it.
use_program() {
    local dir=$1 window
    window=$(wait_windows "$caption") || fail "the window did not appear"
    window_geometry "$window"
    decode_photo
    click_at $((x + 68)) $((y + 20)) # buLoadRawImage
    wait_shows 11 104 146 120 "$work/photo.ppm" || fail "the photograph beside the program did not show"
    request_close
    for _ in $(seq 400); do [ -z "$(windows_titled "$caption")" ] && break; sleep 0.05; done
    [ -z "$(windows_titled "$caption")" ] || fail "the window did not close"
    for _ in $(seq 200); do [ -s "$dir/Tarnwellini.txt" ] && break; sleep 0.05; done
    settings_text 340 480 10 10 >"$work/expected"
    cmp -s "$dir/Tarnwellini.txt" "$work/expected" || fail "the settings beside the program: $(od -c "$dir/Tarnwellini.txt" | head -5)"
}

# A Windows folder of the user (cmd's %NAME%) as a Unix path.
user_folder() {
    winepath -u "$(wine cmd /c "echo %$1%" | tr -d '\r')" | sed 's:/$::'
}

case $case in
zip)
    (cd "$build" && cpack -G ZIP -B "$work/cpack" >/dev/null) || fail "cpack failed"
    zip=$(ls "$work"/cpack/Tarnwell-*-win64.zip)
    echo "$(basename "$zip"): $(stat -c %s "$zip") bytes"
    place="$work/Tarnwell Ünïcödé Ω"
    mkdir -p "$place"
    unzip -q "$zip" -d "$place"
    dir=$(ls -d "$place"/Tarnwell-*-win64)
    check_tree "$dir"
    start_program "$dir" Tarnwell.exe
    use_program "$dir"
    wait_exit "$program_pid" || fail "the program did not end"
    ;;
installer)
    cmake --build "$build" --target installer >/dev/null || fail "the installer was not made"
    setup=$(ls "$build"/Tarnwell-*-win64-setup.exe)
    echo "$(basename "$setup"): $(stat -c %s "$setup") bytes"
    local_appdata=$(user_folder LOCALAPPDATA)
    appdata=$(user_folder APPDATA)
    programs=$local_appdata/Programs
    instdir=$programs/Tarnwell
    shortcut=$appdata"/Microsoft/Windows/Start Menu/Programs/Tarnwell.lnk"
    # Wine's own copy of Start-menu entries into the Linux desktop's menus is Wine's,
    # not the installer's: off, so that the registry shows only what the installer does.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    # The user's folders (less the temporary one) and registry (less Wine's own
    # settings) as the install finds them; the uninstall must leave exactly this.
    snapshot() {
        for dir in "$local_appdata" "$appdata"; do
            (cd "$dir" && find . -path ./Temp -prune -o -printf '%y %p\n' | LC_ALL=C sort)
        done
        wine reg export HKCU "$(tarnwell_wine_path "$work/hkcu.reg")" /y >/dev/null 2>&1 ||
            fail "the registry could not be read"
        # Less Wine's own settings, which Wine itself changes while programs run
        # (the mouse's, after a click).
        iconv -f UTF-16LE -t UTF-8 "$work/hkcu.reg" | tr -d '\r' |
            awk '/^\[/ { wine = index($0, "[HKEY_CURRENT_USER\\Software\\Wine") == 1 } !wine'
    }
    # Each profile the install may meet: no folder of per-user programs yet, and one
    # that already holds another program, which must stay.
    for profile in without-programs with-another-program; do
        rm -rf "$programs" "$shortcut"
        if [ "$profile" = with-another-program ]; then
            mkdir -p "$programs/Other"
            echo other >"$programs/Other/other.exe"
        fi
        snapshot >"$work/before"
        # The exit status says nothing (an installer Wine cannot run also exits 0):
        # the installed files do.
        wine "$setup" /S || true
        check_tree "$instdir"
        [ -f "$instdir/Uninstall.exe" ] || fail "$profile: no uninstaller"
        [ -f "$shortcut" ] || fail "$profile: no Start-menu entry"
        wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwell' /v UninstallString \
            >/dev/null 2>&1 || fail "$profile: no entry among the installed programs"
        if [ "$profile" = without-programs ]; then
            # Started from its Start-menu entry, as a user does: in the install folder.
            (wine start /wait /unix "$shortcut" >/dev/null 2>&1) &
            pids+=($!)
            use_program "$instdir"
        fi
        # The uninstaller copies itself away and goes on in the background.
        wine "$instdir/Uninstall.exe" /S || true
        # A snapshot takes a few seconds (the registry export starts a program).
        for _ in $(seq 40); do
            snapshot >"$work/after"
            cmp -s "$work/before" "$work/after" && break
            sleep 0.5
        done
        cmp -s "$work/before" "$work/after" ||
            fail "$profile: the uninstall did not leave the profile as the install found it:$(echo; diff "$work/before" "$work/after" | head -20)"
    done
    [ -f "$programs/Other/other.exe" ] || fail "the uninstall removed another program"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "PASS: $case"
