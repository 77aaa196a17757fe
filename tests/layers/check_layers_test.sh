#!/usr/bin/env bash
# scripts/check-layers on scratch trees: a tree that keeps to its layers passes; each breach, one
# file per rule, fails with that file, its line and the rule.
# Usage: check_layers_test.sh SCRIPT
set -uo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A tree whose includes are all allowed, some of them near the rules' edges.
base() {
  local t=$1
  mkdir -p "$t"/client/{app,state,e2e,chat,ui} "$t"/core "$t"/tests/client/app
  printf '#pragma once\nnamespace app {}\n' >"$t/client/app/app.h"
  printf '#include "client/app/app.h"\n' >"$t/client/app/app_loop.cpp"
  printf '#include "client/app/app.h"\n' >"$t/tests/client/app/app_test.cpp"
  printf '#include "client/app/test_hooks.h"\n' >"$t/client/chat/message_list.cpp"
  # A view: its source draws.
  printf '#pragma once\nvoid draw_list();\n' >"$t/client/chat/message_list.h"
  printf '#include <imgui.h>\n#include "client/chat/message_list.h"\n' >>"$t/client/chat/message_list.cpp"
  # A helper of a view folder that does not draw, and the colour table: the model may use both.
  printf '#pragma once\n' >"$t/client/ui/lookalike.h"
  printf '#pragma once\n' >"$t/client/ui/theme.h"
  printf '#include <imgui.h>\n' >"$t/client/ui/theme.cpp"
  printf '#include "client/ui/lookalike.h"\n#include "client/ui/theme.h"\n#include <string>\n' >"$t/client/state/app_state.cpp"
  # The key panels of client/e2e draw.
  printf '#include <imgui.h>\n#include "client/chat/message_list.h"\n' >"$t/client/e2e/security_window.cpp"
  printf '#include "core/log.h"\n#include <vector>\n' >"$t/core/log.cpp"
}

# expect NAME WANT_RC [PATTERN]: runs the script on the tree $scratch/NAME.
expect() {
  local name=$1 want=$2 pattern=${3:-} out rc
  out=$("$script" "$scratch/$name" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL $name: exit $rc, want $want"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [ -n "$pattern" ] && ! grep -qF -- "$pattern" <<<"$out"; then
    echo "FAIL $name: no line '$pattern' in:"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [ "$want" = 1 ] && [ "$(grep -c . <<<"$out")" != 1 ]; then
    echo "FAIL $name: one breach, not:"; echo "$out"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

base "$scratch/clean"
expect clean 0

# One breach per case: the tree, the offending file, its text (the breach on line 2), and the rule's line.
cases=(
  "view_includes_app|client/chat/input_bar.cpp|#include \"client/ui/lookalike.h\"\n#include \"client/app/app.h\"\n|client/chat/input_bar.cpp:2: includes client/app/app.h: only client/app/"
  "player_includes_app|player/receiver.cpp|#include <string>\n#include \"client/app/app.h\"\n|player/receiver.cpp:2: includes client/app/app.h: only client/app/"
  "state_includes_view|client/state/app_state_messages.cpp|#include <string>\n#include \"client/chat/message_list.h\"\n|client/state/app_state_messages.cpp:2: includes client/chat/message_list.h: client/state/ and client/e2e/"
  "pump_includes_imgui|client/e2e/dm_pump.cpp|#include <vector>\n  #  include <imgui_internal.h>\n|client/e2e/dm_pump.cpp:2: includes imgui_internal.h: client/state/ and client/e2e/"
  "state_header_includes_imgui|client/state/app_state.h|#pragma once\n#include \"imgui.h\"\n|client/state/app_state.h:2: includes imgui.h: client/state/ and client/e2e/"
  "platform_includes_client|platform/tray.cpp|#include <vector>\n#include \"client/ui/lookalike.h\"\n|platform/tray.cpp:2: includes client/ui/lookalike.h: core/, platform/ and rtc/"
  "rtc_header_includes_client|rtc/peer.h|#pragma once\n#include \"client/state/app_state.h\"\n|rtc/peer.h:2: includes client/state/app_state.h: core/, platform/ and rtc/"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file text want <<<"$c"
  base "$scratch/$name"
  mkdir -p "$(dirname "$scratch/$name/$file")"
  printf '%b' "$text" >"$scratch/$name/$file"
  expect "$name" 1 "$want"
done

[ "$failures" = 0 ] && echo "all cases pass"
exit $((failures > 0))
