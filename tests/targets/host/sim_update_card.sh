#!/bin/bash
# Makes an SD card image holding an update package, with the independent
# tools only: dfuse-pack and dfu-suffix for the DfuSe file, GNU tar for the
# resources archive, sfdisk, mkfs.fat and mtools for the card.
#   sim_update_card.sh WORK TARGET
# WORK receives the inputs (firmware.bin, nwp.rps, m4.rps, res/) and
# card.img; TARGET is the hardware target the manifest names.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1

work=$1
target=$2
cd "$work"
rm -rf pkg res card.img main.img backup.img
mkdir -p pkg "res/sub dir"

# The parts: text of known content.
seq 1 6000 >firmware.bin
seq 100000 100600 >nwp.rps
seq 200000 200400 >m4.rps
echo "resource a" >res/a.txt
echo "resource b" >"res/sub dir/b.txt"
echo "stage image" >pkg/stage.bin

# The DfuSe file: dfuse-pack writes the image size with the suffix and
# device 0; the device wants the size without it and 0xFFFF.
dfuse-pack -b 0x08100000:firmware.bin -D 0x0483:0xdf11 pkg/firmware.dfu >/dev/null
size=$(($(stat -c %s pkg/firmware.dfu) - 16))
truncate -s "$size" pkg/firmware.dfu
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) \
  $((size >> 24 & 255)))" | dd of=pkg/firmware.dfu bs=1 seek=6 conv=notrunc status=none
dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a pkg/firmware.dfu >/dev/null
cp nwp.rps m4.rps pkg/
tar --format=ustar -C res -cf pkg/res.tar a.txt "sub dir"

# The stage file's CRC-32 (zlib's), from gzip's trailer.
crc=$(gzip -c pkg/stage.bin | tail -c 8 | od -An -tu4 -N4 | tr -d ' ')
cat >pkg/manifest.json <<JSON
{"version": 1, "target": $target, "updater_stage": "stage.bin", "updater_stage_crc32": $crc,
 "updater_dfu": "firmware.dfu", "updater_sil_radio_fw": "nwp.rps", "updater_sil_fw": "m4.rps",
 "updater_resources": "res.tar", "update_name": "simulator test"}
JSON

# The card: a backup and a main partition, the package and the pointer on
# the main one ("/ext").
truncate -s 600M card.img
printf 'label: dos\nstart=2048, size=524288, type=c\nstart=526336, type=c\n' | sfdisk -q card.img
truncate -s $((524288 * 512)) backup.img
mkfs.fat -F 32 backup.img >/dev/null
dd if=backup.img of=card.img bs=512 seek=2048 conv=notrunc,sparse status=none
rm backup.img
truncate -s $(((1228800 - 526336) * 512)) main.img
mkfs.fat -F 32 -n "CORVANE SD" main.img >/dev/null
mmd -i main.img ::/update ::/update/pkg
mcopy -i main.img pkg/* ::/update/pkg/
printf '/ext/update/pkg/manifest.json' >pointer
mcopy -i main.img pointer ::/.sys_update.txt
dd if=main.img of=card.img bs=512 seek=526336 conv=notrunc,sparse status=none
rm main.img
