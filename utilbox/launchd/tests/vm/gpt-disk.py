#!/usr/bin/env python3
"""Writes a disk image with a GPT holding one named partition.

gpt-disk.py IMAGE NAME SIZE_MIB: the partition spans from 1 MiB to 1 MiB
before the end."""
import struct
import sys
import uuid
import zlib

SECTOR = 512
ENTRIES = 128
ENTRY_SIZE = 128
LINUX_DATA = uuid.UUID("0fc63daf-8483-4772-8e79-3d69d8477de4")


def header(current, backup, first, last, disk, entries_lba, entries_crc):
    fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, current, backup,
                         first, last, disk.bytes_le, entries_lba, ENTRIES, ENTRY_SIZE, entries_crc)
    crc = zlib.crc32(fields)
    return (fields[:16] + struct.pack("<I", crc) + fields[20:]).ljust(SECTOR, b"\0")


def main():
    image, name, size_mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sectors = size_mib * 1024 * 1024 // SECTOR
    first, last = 2048, sectors - 2048 - 1
    entry = struct.pack("<16s16sQQQ72s", LINUX_DATA.bytes_le, uuid.uuid4().bytes_le, first, last,
                        0, name.encode("utf-16-le"))
    table = entry.ljust(ENTRIES * ENTRY_SIZE, b"\0")
    table_crc = zlib.crc32(table)
    table_sectors = ENTRIES * ENTRY_SIZE // SECTOR
    disk = uuid.uuid4()
    mbr = bytearray(SECTOR)
    mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1,
                               min(sectors - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    usable_first, usable_last = 2 + table_sectors, sectors - 2 - table_sectors
    with open(image, "wb") as out:
        out.truncate(sectors * SECTOR)
        out.seek(0)
        out.write(mbr)
        out.write(header(1, sectors - 1, usable_first, usable_last, disk, 2, table_crc))
        out.write(table)
        out.seek((sectors - 1 - table_sectors) * SECTOR)
        out.write(table)
        out.write(header(sectors - 1, 1, usable_first, usable_last, disk,
                         sectors - 1 - table_sectors, table_crc))


if __name__ == "__main__":
    main()
