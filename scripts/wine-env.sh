# Sourced, not run: the environment that runs the Windows build's programs under wine, headless.
#   source scripts/wine-env.sh
#   wine_env PREFIX_DIR [QT_DIR]   # exports the variables; QT_DIR gives the DLLs and plugins
#   wine_up                        # creates the prefix once and starts its wineserver
#   "$WINE" program.exe args...
# Safe to call from many processes at once (ctest runs tests in parallel): the prefix is made
# and the server started under a lock.

WINE=/usr/lib/wine/wine64 # the 64-bit loader itself: /usr/bin/wine wants the 32-bit wine too
WINESERVER=/usr/lib/wine/wineserver
# How long the wineserver and wine's services stay after the last program, so that a run of
# tests pays for starting them once.
WINE_SERVER_LINGER_SECONDS=600

# The Windows name of a Unix path, on wine's drive Z: (the Unix root).
wine_path() {
    local path=$1
    printf 'Z:%s' "${path//\//\\}"
}

wine_env() {
    local prefix qt=${2:-}
    prefix=$(realpath -m "$1") # wine takes an absolute prefix only
    export WINEPREFIX=$prefix
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No prompts to install Mono or Gecko.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINE WINESERVER
    # Wine hands a WINEQT_NAME variable to the program as QT_NAME, and no QT_ variable at all.
    export WINEQT_QPA_PLATFORM=${WINEQT_QPA_PLATFORM:-offscreen}
    export WINEQT_FORCE_STDERR_LOGGING=1 # else qDebug and QtTest write to the debugger channel
    export WINEQT_QPA_FONTDIR='Z:\usr\share\wine\fonts' # the offscreen platform's fonts
    if [ -n "$qt" ]; then
        qt=$(realpath -m "$qt")
        export WINEPATH
        WINEPATH=$(wine_path "$qt/bin")
        export WINEQT_PLUGIN_PATH
        WINEQT_PLUGIN_PATH=$(wine_path "$qt/plugins")
    fi
}

# The server starts with its streams on /dev/null, and so does the first program (wineboot):
# wine's background services inherit that program's streams, and a pipe a later program writes
# to (ctest reading a test's output) would otherwise never close.
wine_up() {
    mkdir -p "$WINEPREFIX"
    # The lock's descriptor is closed for the server and the services, which outlive this call.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    local started=1
    "$WINESERVER" -p"$WINE_SERVER_LINGER_SECONDS" </dev/null >/dev/null 2>&1 9>&- || started=0
    if [ "$started" = 1 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$WINE" wineboot --init </dev/null >/dev/null 2>&1 9>&-
    fi
    exec 9>&-
}

# Ends the prefix's wineserver and every program still running in it.
wine_down() {
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}
