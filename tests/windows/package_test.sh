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
#   package_test.sh BUILD_DIR installer-replace
#                                        an install into another folder replaces the
#                                        installed copy, in either order of two folders;
#                                        an uninstaller the entry does not name leaves it
#   package_test.sh BUILD_DIR installer-upgrade
#                                        installs over an install with a settings file, in
#                                        its folder and into another, keep the file byte for byte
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

# The installer, made and ready to run, and what its cases share.
setup_installer() {
    cmake --build "$build" --target installer >/dev/null || fail "the installer was not made"
    setup=$(ls "$build"/Tarnwell-*-win64-setup.exe)
    echo "$(basename "$setup"): $(stat -c %s "$setup") bytes"
    local_appdata=$(user_folder LOCALAPPDATA)
    appdata=$(user_folder APPDATA)
    drive_c=$(winepath -u "C:\\" | sed 's:/$::')
    programs=$local_appdata/Programs
    instdir=$programs/Tarnwell
    shortcut=$appdata"/Microsoft/Windows/Start Menu/Programs/Tarnwell.lnk"
    entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwell'
    # Wine's own copy of Start-menu entries into the Linux desktop's menus is Wine's,
    # not the installer's: off, so that the registry shows only what the installer does.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    # The user's folders (less the temporary one), the top of drive C: and the
    # registry (less Wine's own settings) as the install finds them; the uninstall
    # must leave exactly this.
    snapshot() {
        for dir in "$local_appdata" "$appdata"; do
            (cd "$dir" && find . -path ./Temp -prune -o -printf '%y %p\n' | LC_ALL=C sort)
        done
        (cd "$drive_c" && find . -maxdepth 1 -printf '%y %p\n' | LC_ALL=C sort)
        wine reg export HKCU "$(tarnwell_wine_path "$work/hkcu.reg")" /y >/dev/null 2>&1 ||
            fail "the registry could not be read"
        # Less Wine's own settings, which Wine itself changes while programs run
        # (the mouse's, after a click).
        iconv -f UTF-16LE -t UTF-8 "$work/hkcu.reg" | tr -d '\r' |
            awk '/^\[/ { wine = index($0, "[HKEY_CURRENT_USER\\Software\\Wine") == 1 } !wine'
    }
    # Waits until the profile is as snapshot() left it in $work/before: an
    # uninstaller copies itself away and goes on in the background, and a
    # snapshot takes a few seconds (the registry export starts a program).
    expect_as_before() {
        for _ in $(seq 40); do
            snapshot >"$work/after"
            cmp -s "$work/before" "$work/after" && return 0
            sleep 0.5
        done
        fail "$1: the uninstall did not leave the profile as the install found it:$(echo; diff "$work/before" "$work/after" | head -20)"
    }
    # The value $1 of the entry among the installed programs ("" when there is none).
    entry_value() {
        wine reg query "$entry" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
    }
    # After step $1: the entry names Windows folder $2, which holds the whole
    # program and its uninstaller, the Start-menu link starts the program there,
    # and none of the folders $3... is left (the installer made each of them).
    expect_only_copy() {
        local step=$1 named=$2 dir
        shift 2
        [ "$(entry_value InstallLocation)" = "$named" ] ||
            fail "$step: the entry names '$(entry_value InstallLocation)', not $named"
        dir=$(winepath -u "$named" | sed 's:/$::')
        for f in "${expected_files[@]}"; do
            [ -f "$dir/$f" ] || fail "$step: $f is missing from $named"
        done
        [ -f "$dir/Uninstall.exe" ] || fail "$step: no uninstaller in $named"
        strings "$shortcut" | grep -qixF "$named\Tarnwell.exe" ||
            fail "$step: the Start-menu link does not start $named\Tarnwell.exe"
        for gone in "$@"; do
            [ ! -e "$(winepath -u "$gone")" ] || fail "$step: $gone is still there"
        done
    }
    # Silent install into Windows folder $1 (the installer's choice when "").
    install_into() {
        # The exit status says nothing (an installer Wine cannot run also exits 0):
        # the installed files do.
        if [ -n "$1" ]; then wine "$setup" /S "/D=$1" || true; else wine "$setup" /S || true; fi
    }
    # The uninstaller that the entry names, run silently as Windows' list of
    # programs runs it.
    uninstall_named() {
        local uninstaller
        uninstaller=$(entry_value QuietUninstallString | sed 's/^"\(.*\)" \/S$/\1/')
        [ -n "$uninstaller" ] || fail "no uninstaller in the entry"
        wine "$uninstaller" /S || true
    }
    # What a failed run before may have left, and the program's own folders while
    # empty (earlier tests' programs may have made them): a user who never ran the
    # program has none, and the uninstall removes them.
    wine reg delete "$entry" /f >/dev/null 2>&1 || true
    rm -rf "$programs" "$shortcut" "$drive_c"/{Apps1,Apps2,Apps3,Copy}
    rmdir "$local_appdata/Tarnwell/Journals" "$local_appdata/Tarnwell" 2>/dev/null || true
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
    setup_installer
    # Each profile the install may meet: no folder of per-user programs yet, and one
    # that already holds another program, which must stay.
    for profile in without-programs with-another-program; do
        rm -rf "$programs" "$shortcut"
        if [ "$profile" = with-another-program ]; then
            mkdir -p "$programs/Other"
            echo other >"$programs/Other/other.exe"
        fi
        snapshot >"$work/before"
        install_into ""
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
        wine "$instdir/Uninstall.exe" /S || true
        expect_as_before "$profile"
    done
    [ -f "$programs/Other/other.exe" ] || fail "the uninstall removed another program"
    ;;
installer-replace)
    setup_installer
    snapshot >"$work/before"
    first='C:\Apps1\Tarnwell' second='C:\Apps2\Sub\Tarnwell'
    for order in forward backward; do
        if [ "$order" = forward ]; then
            a=$first b=$second made='C:\Apps1'
        else
            a=$second b=$first made='C:\Apps2'
        fi
        install_into "$a"
        expect_only_copy "$order, first install" "$a"
        # A second install into another folder takes the first one's place: its
        # folder goes, with the folders above it that its install made.
        install_into "$b"
        expect_only_copy "$order, second install" "$b" "$made"
        uninstall_named
        expect_as_before "$order"
    done
    # A copy the entry does not name (an older installer's leftover, here a copy
    # of the installed folder) uninstalls its own files and nothing of the
    # installed program's: not its entry, its link or its folder.
    install_into "$first"
    cp -r "$drive_c/Apps1" "$drive_c/Copy"
    wine "$drive_c/Copy/Tarnwell/Uninstall.exe" /S || true
    for _ in $(seq 40); do [ ! -e "$drive_c/Copy/Tarnwell" ] && break; sleep 0.5; done
    [ ! -e "$drive_c/Copy/Tarnwell" ] || fail "the copy's uninstaller left its files"
    rmdir "$drive_c/Copy"
    expect_only_copy "after another copy's uninstall" "$first"
    # A journal of the program's stays, and so do its folders.
    journal=$local_appdata/Tarnwell/Journals/pending
    mkdir -p "$(dirname "$journal")"
    echo journal >"$journal"
    uninstall_named
    for _ in $(seq 40); do [ ! -e "$drive_c/Apps1" ] && break; sleep 0.5; done
    [ -f "$journal" ] || fail "the uninstall removed a journal of the program's"
    rm -r "$local_appdata/Tarnwell"
    expect_as_before "the installed copy after another copy's uninstall"
    ;;
installer-upgrade)
    setup_installer
    snapshot >"$work/before"
    install_into ""
    named=$(entry_value InstallLocation)
    expect_only_copy "install" "$named"
    # A settings file as a user may have edited it: bytes that no close writes.
    printf '[WindowProperties]\nHeight=200\r\n; kept \xc3\xa9\r\nLeft=7' >"$work/settings"
    cp "$work/settings" "$instdir/Tarnwellini.txt"
    # Installed again without a folder: into the installed copy's.
    install_into ""
    expect_only_copy "upgrade in place" "$named"
    cmp -s "$work/settings" "$instdir/Tarnwellini.txt" ||
        fail "the upgrade in place changed the settings file: $(od -c "$instdir/Tarnwellini.txt" | head -4)"
    # Installed into another folder: the settings file moves along.
    moved='C:\Apps3\Tarnwell'
    install_into "$moved"
    expect_only_copy "upgrade into another folder" "$moved" "$(winepath -w "$programs")"
    cmp -s "$work/settings" "$drive_c/Apps3/Tarnwell/Tarnwellini.txt" ||
        fail "the settings file did not move along unchanged"
    # The program's own folders, empty as a close may leave them, go with it.
    mkdir -p "$local_appdata/Tarnwell/Journals"
    uninstall_named
    expect_as_before "upgrade"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "PASS: $case"
