#!/usr/bin/env bash
# Regenerates the seeds of cpio_fuzz, ar_fuzz, rpm_fuzz, iso_fuzz,
# squashfs_fuzz and lha_fuzz with the standard tools (small on purpose: the
# fuzzer mutates them). Run from the repository root.
set -euo pipefail
root=$PWD
src=$(mktemp -d "${TMPDIR:-/tmp}/morvane_seeds_XXXXXX")
trap 'rm -rf "$src"' EXIT
cd "$src"
mkdir -p d/e
printf 'hello hello hello\n' > d/a.txt
printf 'x' > d/e/b
ln -s a.txt d/link
out() { mkdir -p "$root/fuzz/seeds/$1"; cat > "$root/fuzz/seeds/$1/$2"; }

find d | sort | cpio -o -H newc --quiet | out cpio_fuzz newc
find d | sort | cpio -o -H crc --quiet | out cpio_fuzz crc

printf 'int f(void) { return 1; }\n' > f.c && cc -c f.c -o f.o
cp d/a.txt a_member_name_over_sixteen.txt
ar rcs gnu.a f.o d/e/b a_member_name_over_sixteen.txt && out ar_fuzz gnu < gnu.a
bsdtar --format arbsd -cf bsd.a d/a.txt a_member_name_over_sixteen.txt && out ar_fuzz bsd < bsd.a

mkdir -p rpm/SPECS
cat > rpm/SPECS/t.spec <<'SPEC'
Name: seed
Version: 1
Release: 1
Summary: seed
License: MIT
BuildArch: noarch
%description
seed
%install
mkdir -p %{buildroot}/usr/share/seed
printf 'hello\n' > %{buildroot}/usr/share/seed/a.txt
ln -s a.txt %{buildroot}/usr/share/seed/link
%files
/usr/share/seed
SPEC
for p in gzdio:gz xzdio:xz zstdio:zst bzdio:bz2; do
  rm -rf rpm/RPMS
  (cd rpm && rpmbuild --define "_topdir $PWD" --define "_binary_payload w1.${p%%:*}" \
    --define '__os_install_post %{nil}' --nodeps -bb SPECS/t.spec >/dev/null 2>&1)
  out rpm_fuzz "${p##*:}" < rpm/RPMS/noarch/seed-1-1.noarch.rpm
done

xorriso -outdev rr.iso -padding 0 -rockridge on -joliet on -map d / >/dev/null 2>&1 && out iso_fuzz rock_ridge_joliet < rr.iso
xorriso -outdev plain.iso -padding 0 -rockridge off -map d / >/dev/null 2>&1 && out iso_fuzz plain < plain.iso

for c in gzip xz zstd lz4; do
  mksquashfs d "sq.$c" -quiet -no-progress -noappend -comp "$c" && out squashfs_fuzz "$c" < "sq.$c"
done

jlha a lh5.lzh d/a.txt d/e/b >/dev/null 2>&1 && out lha_fuzz lh5 < lh5.lzh

# Last, as it changes the tree: a file of two names, whose data newc stores
# once, with the last name.
ln d/a.txt d/e/hard
find d | sort | cpio -o -H newc --quiet | out cpio_fuzz newc-hardlinks
