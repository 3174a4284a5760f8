# Sourced with a folder: points the launcher's data and every desktop folder it writes to
# (applications menu, desktop, autostart) inside that folder, so a demo run never adds shortcuts
# or an autostart entry to the player's own desktop. The launcher reads the desktop folder from
# $XDG_CONFIG_HOME/user-dirs.dirs, as the desktop does.
demo_env() {
  local root="$1"
  mkdir -p "$root/xdg-config" "$root/xdg-data/applications" "$root/Desktop"
  # The file's quoting: \ " $ and ` are escaped, or the desktop would fall back to ~/Desktop.
  local quoted
  quoted=$(printf '%s' "$root/Desktop" | sed 's/[\\"$`]/\\&/g')
  printf 'XDG_DESKTOP_DIR="%s"\n' "$quoted" >"$root/xdg-config/user-dirs.dirs"
  export APPDATA="$root"
  export XDG_CONFIG_HOME="$root/xdg-config"
  export XDG_DATA_HOME="$root/xdg-data"
  export XDG_DESKTOP_DIR="$root/Desktop"
}
