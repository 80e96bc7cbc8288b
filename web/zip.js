// web/zip.js -- "Save all": a zip of stored entries made as a Blob of small headers and the
// results themselves (their Blobs: files of the origin-private file system, pieces in
// memory; or their bytes), so that no result is read back to make it, and that grows by
// the entries added since it was last made. Each entry's CRC-32 is the one the worker
// computed while it restored the result. Loaded by the page and by Node (require).
(function (root) {
  'use strict';

  const LOCAL = 0x04034b50;
  const CENTRAL = 0x02014b50;
  const END = 0x06054b50;
  const END64 = 0x06064b50;
  const LOCATOR64 = 0x07064b50;
  const ZIP64_EXTRA = 0x0001;
  const UTF8_NAMES = 0x0800;      // general purpose flag 11: names are UTF-8
  const MADE_BY_UNIX = 0x0300;    // host 3 (Unix) in the high byte, so the mode below is read
  const MODE_FILE = 0o100644;     // a regular file, rw-r--r--
  const MAX32 = 0xffffffff;
  const MAX16 = 0xffff;

  // A DOS date and time (two-second steps, years 1980 to 2107), in local time as zip
  // readers show it.
  function dosTime(date) {
    const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
    return {
      time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    };
  }

  class Writer {
    constructor(size) {
      this.bytes = new Uint8Array(size);
      this.view = new DataView(this.bytes.buffer);
      this.at = 0;
    }
    u16(v) { this.view.setUint16(this.at, v, true); this.at += 2; }
    u32(v) { this.view.setUint32(this.at, v >>> 0, true); this.at += 4; }
    u64(v) {
      this.view.setUint32(this.at, v % 0x100000000, true);
      this.view.setUint32(this.at + 4, Math.floor(v / 0x100000000), true);
      this.at += 8;
    }
    raw(b) { this.bytes.set(b, this.at); this.at += b.length; }
  }

  // The zip64 extra field with the given 8-byte values (sizes, then the offset), or none.
  function zip64Extra(values) {
    if (values.length === 0) return new Uint8Array(0);
    const w = new Writer(4 + 8 * values.length);
    w.u16(ZIP64_EXTRA);
    w.u16(8 * values.length);
    for (const v of values) w.u64(v);
    return w.bytes;
  }

  // A zip that grows: add(entries) puts entries after those it has, in a Blob made of the
  // earlier entries' Blob (one part, not read) and the new entries' headers and data;
  // blob() is the whole archive so far, that Blob and the central directory (its records
  // kept as bytes). entries: [{name, size, crc, data (a Blob or bytes, size of them),
  // modified (a Date)}], names unique among all of them.
  class ZipWriter {
    constructor() {
      this.body = new Blob([]);  // every entry so far, headers and data
      this.offset = 0;           // its size
      this.count = 0;
      this.central = [];         // their central directory records, in order
      this.centralSize = 0;
    }

    add(entries) {
      const encoder = new TextEncoder();
      const parts = [this.body];
      for (const e of entries) {
        const dataSize = e.data.size !== undefined ? e.data.size : e.data.byteLength;
        if (dataSize !== e.size) throw new Error(e.name + ': its size changed');
        const name = encoder.encode(e.name);
        const big = e.size >= MAX32;
        const far = this.offset >= MAX32;
        const {time, date} = dosTime(e.modified);
        const needed = big || far ? 45 : 20;
        // The local header's zip64 field holds both sizes, the central one only what
        // does not fit in 32 bits, sizes before the offset.
        const localExtra = zip64Extra(big ? [e.size, e.size] : []);
        const local = new Writer(30 + name.length + localExtra.length);
        local.u32(LOCAL);
        local.u16(needed);
        local.u16(UTF8_NAMES);
        local.u16(0);  // stored
        local.u16(time);
        local.u16(date);
        local.u32(e.crc);
        local.u32(big ? MAX32 : e.size);
        local.u32(big ? MAX32 : e.size);
        local.u16(name.length);
        local.u16(localExtra.length);
        local.raw(name);
        local.raw(localExtra);
        parts.push(local.bytes, e.data);

        const extra = zip64Extra([...(big ? [e.size, e.size] : []), ...(far ? [this.offset] : [])]);
        const w = new Writer(46 + name.length + extra.length);
        w.u32(CENTRAL);
        w.u16(MADE_BY_UNIX | needed);
        w.u16(needed);
        w.u16(UTF8_NAMES);
        w.u16(0);
        w.u16(time);
        w.u16(date);
        w.u32(e.crc);
        w.u32(big ? MAX32 : e.size);
        w.u32(big ? MAX32 : e.size);
        w.u16(name.length);
        w.u16(extra.length);
        w.u16(0);  // no comment
        w.u16(0);  // disk 0
        w.u16(0);  // internal attributes
        w.u32(MODE_FILE * 0x10000);
        w.u32(far ? MAX32 : this.offset);
        w.raw(name);
        w.raw(extra);
        this.central.push(w.bytes);
        this.centralSize += w.bytes.length;
        this.offset += local.bytes.length + e.size;
        this.count++;
      }
      this.body = new Blob(parts);
    }

    blob() {
      return new Blob([this.body, ...this.central, this.endRecords()], {type: 'application/zip'});
    }

    append(entries) {
      this.add(entries);
      return this.blob();
    }

    endRecords() {
      const count = this.count;
      const offset = this.offset;
      const directorySize = this.centralSize;
      const zip64 = count >= MAX16 || directorySize >= MAX32 || offset >= MAX32;
      const end = new Writer((zip64 ? 56 + 20 : 0) + 22);
      if (zip64) {
        const end64At = offset + directorySize;
        end.u32(END64);
        end.u64(44);  // the record's size after this field
        end.u16(MADE_BY_UNIX | 45);
        end.u16(45);
        end.u32(0);
        end.u32(0);
        end.u64(count);
        end.u64(count);
        end.u64(directorySize);
        end.u64(offset);
        end.u32(LOCATOR64);
        end.u32(0);
        end.u64(end64At);
        end.u32(1);
      }
      end.u32(END);
      end.u16(0);
      end.u16(0);
      end.u16(zip64 ? MAX16 : count);
      end.u16(zip64 ? MAX16 : count);
      end.u32(zip64 ? MAX32 : directorySize);
      end.u32(zip64 ? MAX32 : offset);
      end.u16(0);
      return end.bytes;
    }
  }

  // The whole archive of entries at once.
  function zipBlob(entries) {
    return new ZipWriter().append(entries);
  }

  const api = {ZipWriter, zipBlob, dosTime};
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.FloskZip = api;
})(typeof self !== 'undefined' ? self : this);
