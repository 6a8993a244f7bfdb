#!/usr/bin/env python3
"""A second reader of the binary event file, written apart from vendorctl's.

Writes what `vendorctl [-j|-a] -r FILE 2>&1` is expected to print into
FILE.text, FILE.json and FILE.aiming: each DeviceHostInterfaceV2 record as
text, JSON or aiming JSON, and the reader's warnings and errors where they
occur. The aiming line's clock reads T. SNR values are rounded half away
from zero.

usage: event_file_reader.py FILE...

The file: a 64-byte header ("TVXNTF", two zero bytes, version 0 at byte 8,
zeros), then 64-byte chunks: flags (bit 0 Begin, bit 1 End), wrap count,
62 payload bytes. A message is the payloads from a Begin chunk to its End
chunk: 8 zero bytes, u16 L, u8 event id 254, 3 zero bytes, then the L-byte
record (u64 time received, 8 bytes, u16 sequence, u16 class id, u16 service
id, u8 operation id, u8 version, u16 payload size N, N payload bytes), all
little-endian. In a ring the first chunk whose wrap count falls below the
first chunk's (255 then 0 excepted) starts the oldest data. A Begin met
before the End drops the message being gathered and starts the new one.
"""
import base64
import decimal
import json
import struct
import sys

CHUNK = 64
PAYLOAD = 62
MAX_MESSAGE = 132 * PAYLOAD
BEGIN, END = 1, 2


class Stop(Exception):
    """Replay ends here."""


def chunk_order(path, body, say):
    """The whole chunks in replay order, and the size of a cut last chunk
    that the reader meets at the end (0 when none is met)."""
    chunks = [body[at:at + CHUNK] for at in range(0, len(body) - len(body) % CHUNK, CHUNK)]
    cut = len(body) % CHUNK
    if not chunks:
        say(f"Warning: EOF on first chunk: {path} file contains no chunks")
        return [], cut
    reference = chunks[0][1]
    for index, chunk in enumerate(chunks[1:], start=1):
        count = chunk[1]
        if count == reference or (reference == 255 and count == 0):
            continue
        if count > reference:
            say(f"Error: Wrap count increased: {path}: {reference} to {count}")
            raise Stop()
        # A ring: the cut chunk at the end of the file is passed over.
        return chunks[index:] + chunks[:index], 0
    return chunks, cut


def messages(path, data, say):
    """Yields each record that replays, reporting what the reader reports."""
    if len(data) < 64:
        say(f"Error: Unable to read file header: {path} want 64 bytes read {len(data)}")
        raise Stop()
    if data[:8] != b"TVXNTF\0\0":
        say(f"Error: Invalid header magic: {path}")
        raise Stop()
    if data[8] != 0:
        say(f"Error: Invalid major version: {path}")
        raise Stop()
    chunks, cut = chunk_order(path, data[64:], say)

    def at_end():
        if cut:
            say(f"Error: Stream EOF condition set: {path} last read {cut}")

    queue = iter(chunks)
    while True:
        skipped = 0
        for chunk in queue:
            if chunk[0] & BEGIN:
                break
            skipped += 1
        else:
            at_end()
            if skipped:
                say(f"Warning: Unable to find Begin chunk: {path} last status End of file")
            return
        gathered = bytearray(chunk[2:])
        while not chunk[0] & END:
            chunk = next(queue, None)
            if chunk is None:
                at_end()
                say(f"Error: Unable to find End chunk: {path}")
                return
            if chunk[0] & BEGIN:
                say(f"Warning: Found Begin when looking for end {path}")
                gathered = bytearray()
            if len(gathered) + PAYLOAD > MAX_MESSAGE:
                say(f"Error: Message longer than 132 chunks: {path}")
                return
            gathered += chunk[2:]
        length, event_id = struct.unpack_from("<HB", gathered, 8)
        if event_id != 254:
            say(f"Error: Found invalid event type: {path} event id {event_id}")
            return
        if len(gathered) < length + 14:
            say(f"Error: Message header size too large: {path} read {len(gathered)} bytes "
                f"message contains {length + 14}")
            return
        if length < 26:
            say(f"Error: Message payload size too small: {path} have {length} need 26")
            return
        (n,) = struct.unpack_from("<H", gathered, 14 + 24)
        if length != n + 26:
            say(f"Error: Message payload size mismatch: {path} STvxVendorEvent indicates {length} "
                f"STvxVendorEvent_DeviceHostInterfaceV2 indicates {n} expected {length - 26}")
            return
        yield bytes(gathered[14:14 + length])


def fields(record):
    time, sequence, class_id, service_id, operation, version, n = struct.unpack_from("<Q8xHHHBBH", record)
    return dict(timeReceived=time, sequence=sequence, classId=class_id, serviceId=service_id,
                operationId=operation, version=version), record[26:26 + n]


def as_text(record):
    f, _ = fields(record)
    lines = ["-->DeviceHostInterfaceV2:"]
    lines += [f"    {key}: {f[key]}" for key in ("timeReceived", "classId", "serviceId", "operationId", "version")]
    return "\n".join(lines) + "\n\n"


def as_json(record):
    f, payload = fields(record)
    line = {"type": "DeviceHostInterfaceV2", **f, "payload": base64.b64encode(payload).decode()}
    return json.dumps(line) + "\n"


def snr(raw):
    return str((decimal.Decimal(raw) / 8).quantize(decimal.Decimal("0.01"), rounding=decimal.ROUND_HALF_UP))


def as_aiming(record):
    f, p = fields(record)
    if (f["classId"], f["serviceId"], f["operationId"]) != (2, 1, 3) or len(p) < 477:
        return ""
    mac = ":".join("%02X" % b for b in p[2:8])
    (tx_snr,) = struct.unpack_from("<h", p, 21)
    (count,) = struct.unpack_from("<H", p, 27)
    sectors = []
    # A count beyond what the payload holds lists the entries it holds.
    for i in range(min(count, (len(p) - 29) // 7)):
        ant, sect, entry_snr, rssi, gain = struct.unpack_from("<BBhbb", p, 29 + 7 * i)
        sectors.append(f'{{"ant":{ant},"sect":{sect},"rssi":{rssi},"snr":{snr(entry_snr)},"gain":{gain}}}')
    rssi = struct.unpack_from("<b", p, 25)[0]
    return (f'{{"timestamp":T,"mac":"{mac}","tx_beam": {{"ant":{p[19]},"sect":{p[20]},"snr":{snr(tx_snr)},'
            f'"rssi":{rssi}}},"sectors":[{",".join(sectors)}]}}\n')


def expect(path, form):
    out = []
    with open(path, "rb") as file:
        data = file.read()
    try:
        for record in messages(path, data, lambda line: out.append(line + "\n")):
            out.append(form(record))
    except Stop:
        pass
    return "".join(out)


def main():
    for path in sys.argv[1:]:
        for mode, form in (("text", as_text), ("json", as_json), ("aiming", as_aiming)):
            with open(f"{path}.{mode}", "w", encoding="ascii") as out:
                out.write(expect(path, form))


if __name__ == "__main__":
    main()
