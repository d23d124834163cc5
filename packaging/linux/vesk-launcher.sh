#!/bin/sh
# Starter of the installed launcher. The program sits in a read-only system
# folder, so launcher.json and the game client live in a per-user folder,
# which the program is told about here.
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=${HOME:?HOME is not set}/.local/share ;;
esac
home=$data/vesk-quorvane
mkdir -p "$home" || { echo "vesk-launcher: cannot create $home" >&2; exit 1; }
VESK_LAUNCHER_HOME=$home exec /usr/lib/vesk-quorvane/vesk-launcher "$@"
