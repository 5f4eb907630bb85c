# Helpers of the layer check's own tests (sourced): each test copies the tree,
# seeds one violation in the copy and expects tools/check_layers.sh to fail
# naming it.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A fresh copy of what the check reads, in $tmp/tree.
copy_tree() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/tests"
  cp -r "$root/src" "$root/tools" "$root/cmake" "$root/CMakeLists.txt" "$tmp/tree/"
  cp -r "$root/tests/native" "$tmp/tree/tests/"
}
# The check on the copy fails, with a line matching $2.
expect_failure() {
  local what="$1" pattern="$2" out
  if out="$("$tmp/tree/tools/check_layers.sh" 2>&1)"; then
    echo "FAIL: $what: the layer check passed"
    exit 1
  fi
  if ! grep -qE "$pattern" <<<"$out"; then
    echo "FAIL: $what: no line matching /$pattern/ in:"
    echo "$out"
    exit 1
  fi
  echo "ok: $what"
  grep -E "$pattern" <<<"$out"
}
# The check on the copy passes.
expect_pass() {
  local what="$1" out
  if ! out="$("$tmp/tree/tools/check_layers.sh" 2>&1)"; then
    echo "FAIL: $what: the layer check failed:"
    echo "$out"
    exit 1
  fi
  echo "ok: $what"
}
