#!/usr/bin/env bash
# Cuts a release: builds the program at the given version, packs the .deb and
# the self-extracting update package, signs the update package with the
# maintainer's minisign secret key, and writes the release manifest.
#
#   scripts/release.sh --version 0.5.0 --key ~/keys/tavorine.key [options]
#
# Options:
#   --version X.Y.Z    the release's semantic version (required)
#   --key FILE         the minisign secret key (required; keep it out of the repository)
#   --notes-file FILE  release notes (UTF-8 text); default: the version's entry of
#                      frontend-dist/src/changelogData.js, if there is one
#   --base-url URL     https address the packages will be downloadable from; default:
#                      the code-hosting release of the tag v<version> (from app.config.json)
#   --pubkey FILE      the minisign public key the signature must verify against;
#                      default: the key in app.config.json (the one every installed program trusts)
#   --out DIR          output folder (default: dist/<version>)
#   --build-dir DIR    build folder (default: build-release)
#
# Output (publish all of it; latest.json goes to both update endpoints):
#   tavorine_<debversion>_amd64.deb
#   tavorine-<version>-linux-x86_64.sh           the update package
#   tavorine-<version>-linux-x86_64.sh.minisig   its signature
#   latest.json                                  the release manifest
set -euo pipefail
# Nothing the release makes is writable by others, whatever the caller's umask
# (a world-writable build or output folder would let another user swap the
# program or latest.json before they are signed and published); a stricter
# umask is kept.
umask g-w,o-w
# Paths on the command line are taken as the shell that typed them would:
# relative to the folder the script was started from.
caller=$PWD
cd "$(dirname "$0")/.."
repo=$PWD

die() { echo "release: $*" >&2; exit 1; }
# An absolute form of a path typed in the caller's folder.
from_caller() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$caller" "$1" ;; esac; }

version="" key="" notes_file="" base_url="" pubkey_file="" out="" build_dir=""
while (($#)); do
  case "$1" in
    --version|--key|--notes-file|--base-url|--pubkey|--out|--build-dir)
      (($# >= 2)) || die "$1 needs a value (see --help)"
      [[ -n $2 ]] || die "$1 needs a value that is not empty"
      case "$1" in
        --version) version=$2 ;;
        --key) key=$(from_caller "$2") ;;
        --notes-file) notes_file=$(from_caller "$2") ;;
        --base-url) base_url=$2 ;;
        --pubkey) pubkey_file=$(from_caller "$2") ;;
        --out) out=$(from_caller "$2") ;;
        --build-dir) build_dir=$(from_caller "$2") ;;
      esac
      shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done

semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ -n $version ]] || die "--version is required"
[[ $version =~ $semver ]] || die "--version $version is not a semantic version (e.g. 1.2.3)"
[[ -n $key ]] || die "--key is required (the minisign secret key file)"
[[ -f $key && -r $key ]] || die "--key $key is not a readable file"
for tool in cmake cpack minisign node dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done
# A minisign secret key file: a comment line, then the base64 of 158 bytes
# starting "Ed"; a public key file holds 42 bytes there.
key_kind=$(node -e '
  const lines = require("fs").readFileSync(process.argv[1], "latin1").split("\n");
  const raw = Buffer.from((lines[1] || "").trim(), "base64");
  process.stdout.write(raw.length === 158 && raw.subarray(0, 2).toString() === "Ed" ? "secret"
    : raw.length === 42 && raw.subarray(0, 2).toString() === "Ed" ? "public" : "other");' "$key")
[[ $key_kind != public ]] || die "--key $key is a public key: give the minisign secret key"
[[ $key_kind == secret ]] || die "--key $key is not a minisign secret key file"
if [[ -n $pubkey_file ]]; then
  [[ -f $pubkey_file && -r $pubkey_file ]] || die "--pubkey $pubkey_file is not a readable file"
fi
if [[ -n $notes_file ]]; then
  [[ -f $notes_file && -r $notes_file ]] || die "--notes-file $notes_file is not a readable file"
  # The notes reach every user's settings page: UTF-8 text only (no NUL or
  # other control characters but tab and line breaks).
  node -e '
    const buf = require("fs").readFileSync(process.argv[1]);
    let text;
    try { text = new TextDecoder("utf-8", { fatal: true }).decode(buf); } catch { process.exit(1); }
    if (/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(text)) process.exit(1);' "$notes_file" \
    || die "--notes-file $notes_file is not UTF-8 text"
fi

# Everything the manifest needs from the repository, read once.
base_url=${base_url:-$(node -e '
  const cfg = JSON.parse(require("fs").readFileSync("app.config.json", "utf8"));
  const ep = cfg.plugins.updater.endpoints.find((e) => e.endsWith("/releases/latest/download/latest.json"));
  if (!ep) process.exit(1);
  process.stdout.write(ep.replace(/\/releases\/latest\/download\/latest\.json$/, "/releases/download/v" + process.argv[1]));
' "$version")} || die "app.config.json names no code-hosting endpoint: give --base-url"
# Every installed program downloads "<base>/<package>" exactly as written in
# the manifest: its updater takes the address as libcurl parses it (an https
# scheme; a space or a control character makes the whole check fail with
# "Bad path") and encodes nothing. So the base is a plain https address whose
# path the package name can follow: a host, no query or fragment (the name
# would land in them), only the characters a URL holds as they are, and no
# dot segments.
why=$(node -e '
  const u = process.argv[1];
  const fail = (why) => { process.stdout.write(why); process.exit(1); };
  if (!u.startsWith("https://")) fail("must be an https address (the program downloads over https only)");
  if (/[\s\p{Cc}]/u.test(u)) fail("must not contain spaces or control characters (write a space as %20)");
  if (/[?#]/.test(u)) fail("must not have a query (?) or fragment (#): the package names are added to its path");
  const rest = u.slice("https://".length);
  const cut = rest.indexOf("/");
  const authority = cut < 0 ? rest : rest.slice(0, cut);
  const path = cut < 0 ? "" : rest.slice(cut);
  if (!authority) fail("names no host (e.g. https://example.com/downloads)");
  const m = authority.match(/^([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?$/);
  if (!m || (m[2] !== undefined && (Number(m[2]) < 1 || Number(m[2]) > 65535)))
    fail(`has no valid host (and port) in ${JSON.stringify(authority)}`);
  const odd = path.match(/[^A-Za-z0-9\-._~!$&\x27()*+,;=:@\/%]/u);
  if (odd) fail(`must not contain the character ${odd[0]} as it is: percent-encode it`);
  if (/%(?![0-9A-Fa-f]{2})/.test(path)) fail("has a % that is not followed by two hex digits");
  // libcurl resolves them: the program would fetch from another path.
  if (path.split("/").some((s) => s === "." || s === "..")) fail("must not have . or .. path segments");' -- "$base_url") || true
[[ -z $why ]] || die "--base-url $why"
base_url=${base_url%/}

# The output folder is checked now, not after the build: it, or the first of
# its folders that exists, must be a folder this user can write in.
out=${out:-$repo/dist/$version}
if [[ -e $out || -L $out ]]; then
  [[ -d $out ]] || die "--out $out exists and is not a folder"
  [[ -w $out && -x $out ]] || die "--out $out is a folder you cannot write in"
else
  parent=$(dirname "$out")
  while [[ ! -e $parent && ! -L $parent ]]; do parent=$(dirname "$parent"); done
  [[ -d $parent ]] || die "--out $out cannot be made: $parent is not a folder"
  [[ -w $parent && -x $parent ]] || die "--out $out cannot be made: you cannot write in $parent"
fi
build_dir=${build_dir:-$repo/build-release}

# Everything is made in a private folder and lands in $out only at the end:
# a release that fails leaves nothing behind there.
stage=$(mktemp -d)
made_out=""
cleanup() {
  rm -rf "$stage"
  if [[ -n $made_out ]]; then rm -rf "$made_out"; fi
}
trap cleanup EXIT

echo "release: building $version in $build_dir"
# Only the program is built; cpack then installs it without building the
# rest of the project (tests, test builds).
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAVORINE_VERSION="$version" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target tavorine

echo "release: packing"
for gen in DEB STGZ; do
  cpack -G "$gen" --config "$build_dir/CPackConfig.cmake" -B "$stage" >/dev/null
done
deb=$(cd "$stage" && ls tavorine_*_amd64.deb)
pkg="tavorine-$version-linux-x86_64.sh"
[[ -f $stage/$deb && -f $stage/$pkg ]] || die "cpack did not make both packages"

echo "release: signing $pkg"
# minisign asks for the key's password here (a key made with -W has none).
trusted=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$pkg" "$version")
minisign -S -s "$key" -m "$stage/$pkg" -x "$stage/$pkg.minisig" -t "$trusted" \
  || die "signing failed: wrong password for --key $key?"

# The signature must verify against the key the programs trust, or no
# installed program would accept this update.
if [[ -n $pubkey_file ]]; then
  pub_line=$(sed -n 2p "$pubkey_file" | tr -d '\r')
else
  pub_line=$(node -e '
    const cfg = JSON.parse(require("fs").readFileSync("app.config.json", "utf8"));
    process.stdout.write(Buffer.from(cfg.plugins.updater.pubkey, "base64").toString().split("\n")[1]);')
fi
minisign -V -q -P "$pub_line" -m "$stage/$pkg" -x "$stage/$pkg.minisig" \
  || die "the signature does not verify against the trusted public key: wrong --key?"

echo "release: writing latest.json"
VERSION=$version PKG_URL="$base_url/$pkg" SIG_FILE="$stage/$pkg.minisig" NOTES_FILE="$notes_file" \
  OUT="$stage/latest.json" node --input-type=module -e '
  import fs from "node:fs";
  const env = process.env;
  let notes = null;
  if (env.NOTES_FILE) {
    notes = fs.readFileSync(env.NOTES_FILE, "utf8").trim() || null;
  } else {
    const { CHANGELOG_RELEASES } = await import(process.cwd() + "/frontend-dist/src/changelogData.js");
    const r = CHANGELOG_RELEASES.find((e) => e.version === env.VERSION);
    if (r) notes = [r.title, ...r.highlights.map((h) => `【${h.tag}】${h.text}`)].join("\n");
  }
  const entry = { url: env.PKG_URL, signature: fs.readFileSync(env.SIG_FILE).toString("base64") };
  const manifest = {
    version: env.VERSION,
    ...(notes ? { notes } : {}),
    pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
    platforms: { "linux-x86_64-sh": entry, "linux-x86_64": entry },
  };
  fs.writeFileSync(env.OUT, JSON.stringify(manifest, null, 2) + "\n");'

# Published files are world-readable; the update package is also a program.
chmod 0644 "$stage/$deb" "$stage/$pkg.minisig" "$stage/latest.json"
chmod 0755 "$stage/$pkg"
if [[ ! -d $out ]]; then
  # The first folder of $out that is new goes again if the last step fails.
  first_new=$out
  while [[ ! -e $(dirname "$first_new") ]]; do first_new=$(dirname "$first_new"); done
  mkdir -p "$out"
  made_out=$first_new
fi
for f in "$deb" "$pkg" "$pkg.minisig" latest.json; do mv -f "$stage/$f" "$out/$f"; done
made_out=""
echo "release: $version is ready in $out"
echo "  publish $deb, $pkg and $pkg.minisig at $base_url/"
echo "  publish latest.json at both update endpoints (app.config.json)"
