// Reads LAS/LAZ files with two independent implementations and prints what they hold as JSON:
// laz-perf (LASzip's decoder compiled to WebAssembly) gives the raw point records of LAZ files,
// loaders.gl's LAS loader gives coordinates, classes and colours of LAS and LAZ files.
import fs from 'fs';
import path from 'path';
import {parse} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';
import {createLazPerf} from 'laz-perf';

function summarise(records) {
  // records: array of {X, Y, Z, intensity, cls, rgb}
  const out = {count: records.length, sumX: 0, sumY: 0, sumZ: 0, classes: {}, sumRgb: [0, 0, 0], points: []};
  records.forEach((p, i) => {
    out.sumX += p.X; out.sumY += p.Y; out.sumZ += p.Z;
    out.classes[p.cls] = (out.classes[p.cls] || 0) + 1;
    if (p.rgb) p.rgb.forEach((v, c) => { out.sumRgb[c] += v; });
    if (i < 3 || i % 400 === 0 || i === records.length - 1) out.points.push({index: i, ...p});
  });
  return out;
}

async function lazPerfRecords(buf) {
  const lp = await createLazPerf();
  const ptr = lp._malloc(buf.length);
  lp.HEAPU8.set(buf, ptr);
  const r = new lp.LASZip();
  r.open(ptr, buf.length);
  const n = r.getCount(), len = r.getPointLength(), fmt = r.getPointFormat();
  const pt = lp._malloc(len);
  const recs = [];
  for (let i = 0; i < n; ++i) {
    r.getPoint(pt);
    const dv = new DataView(lp.HEAPU8.buffer, pt, len);
    const rec = {X: dv.getInt32(0, true), Y: dv.getInt32(4, true), Z: dv.getInt32(8, true),
                 intensity: dv.getUint16(12, true), cls: dv.getUint8(15) & 31, returnByte: dv.getUint8(14)};
    if (fmt === 2) rec.rgb = [dv.getUint16(20, true), dv.getUint16(22, true), dv.getUint16(24, true)];
    recs.push(rec);
  }
  lp._free(pt);
  r.delete();
  lp._free(ptr);
  return {format: fmt, records: recs};
}

async function loadersGl(buf, header) {
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length);
  const data = await parse(ab, LASLoader, {las: {shape: 'mesh', fp64: true, colorDepth: 16}, worker: false});
  const pos = data.attributes.POSITION.value, cls = data.attributes.classification.value;
  const col = data.attributes.COLOR_0 ? data.attributes.COLOR_0.value : null;
  const recs = [];
  for (let i = 0; i < pos.length / 3; ++i) {
    // back to the stored integers through the header's scale and offset
    const q = (v, a) => Math.round((v - header.offset[a]) / header.scale[a]);
    const rec = {X: q(pos[3 * i], 0), Y: q(pos[3 * i + 1], 1), Z: q(pos[3 * i + 2], 2), cls: cls[i]};
    if (col && header.format === 2) rec.rgb = [col[4 * i], col[4 * i + 1], col[4 * i + 2]];
    recs.push(rec);
  }
  return recs;
}

function lasHeader(buf) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.length);
  return {format: dv.getUint8(104) & 63, count: dv.getUint32(107, true),
          scale: [0, 1, 2].map(a => dv.getFloat64(131 + 8 * a, true)),
          offset: [0, 1, 2].map(a => dv.getFloat64(155 + 8 * a, true))};
}

const result = {};
for (const file of process.argv.slice(2)) {
  const buf = fs.readFileSync(file);
  const header = lasHeader(buf);
  const entry = {header: {format: header.format, count: header.count}};
  entry.loadersgl = summarise(await loadersGl(buf, header));
  if (file.endsWith('.laz')) {
    const lp = await lazPerfRecords(buf);
    entry.lazperf = summarise(lp.records);
    entry.lazperf.format = lp.format;
  }
  result[path.basename(file)] = entry;
}
console.log(JSON.stringify(result, null, 1));
