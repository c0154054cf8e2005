# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that start the Qt programs. Qt wants a runtime directory
# (XDG_RUNTIME_DIR, private to the user: mode 0700); where none is set, as on a machine
# nobody has logged in to, it warns "QStandardPaths: XDG_RUNTIME_DIR not set" and makes
# one of its own under /tmp that stays behind. This gives the programs one inside the
# caller's scratch directory instead, removed with it.
# usage: use_private_runtime_dir SCRATCH_DIR
use_private_runtime_dir() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] && return 0
  XDG_RUNTIME_DIR=$1/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
}
