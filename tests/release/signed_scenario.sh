#!/bin/sh
# Runs one of the release's scenarios with the signed updater of the release
# test (reproducible_test.sh) in place of the one built for the tests:
#   signed_scenario.sh RELEASE_WORK WINE_WORK WIN32_BIN SCENARIO SCREENSHOTS ROOT
# The driver, its hook library and the stand-in scanner come from WIN32_BIN.
# Exits 77 (skipped) where the release test could not sign.
set -e
release=$1
wine_work=$2
win32_bin=$3
if [ ! -f "$release/key/ca.crt" ]; then
  echo "SKIPPED: the release test signed nothing (osslsigncode is missing)"
  exit 77
fi
bin=$wine_work/signed-release-bin
rm -rf "$bin"
mkdir -p "$bin"
cp "$win32_bin/korvane_win_driver.exe" "$win32_bin/korvane_dialog_log.dll" "$win32_bin/korvane_scanner.exe" "$bin"
unzip -q -j "$release/one/dist/korvane-update-*.zip" KorvaneUpdate.exe -d "$bin"
osslsigncode verify -CAfile "$release/key/ca.crt" -in "$bin/KorvaneUpdate.exe" > /dev/null 2>&1 || {
  echo "FAIL: the release's updater is not signed"
  exit 1
}
echo "the signed updater of the release: $(sha256sum "$bin/KorvaneUpdate.exe" | cut -c1-16)..."
exec sh "$(dirname "$0")/../windows/run_wine.sh" scenario32 "$wine_work" "$bin" "$4" "$5" "$6"
