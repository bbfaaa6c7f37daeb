// Reads the far-from-origin round-trip files with independent readers from the npm registry and
// prints their coordinates as JSON: loaders.gl's LAS loader (LAS and LAZ, double precision),
// laz-perf (the LAZ point records, scaled by the header) and web-e57 (the E57 points as text).
// Usage: node check.mjs <web-e57 package dir> <folder> <open3d.json>
import fs from 'fs';
import path from 'path';
import {parse} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';
import {createLazPerf} from 'laz-perf';

const [e57Dir, folder, open3dFile] = process.argv.slice(2);

async function loadersGl(file) {
  const buf = fs.readFileSync(file);
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length);
  const data = await parse(ab, LASLoader, {las: {shape: 'mesh', fp64: true}, worker: false});
  const pos = data.attributes.POSITION.value;
  const out = [];
  for (let i = 0; i < pos.length; i += 3) out.push([pos[i], pos[i + 1], pos[i + 2]]);
  return out;
}

function header(buf) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.length);
  const d = a => dv.getFloat64(a, true);
  return {scale: [d(131), d(139), d(147)], offset: [d(155), d(163), d(171)],
          max: [d(179), d(195), d(211)], min: [d(187), d(203), d(219)]};
}

async function lazPerf(file) {
  const buf = fs.readFileSync(file);
  const h = header(buf);
  const lp = await createLazPerf();
  const ptr = lp._malloc(buf.length);
  lp.HEAPU8.set(buf, ptr);
  const r = new lp.LASZip();
  r.open(ptr, buf.length);
  const n = r.getCount(), len = r.getPointLength();
  const pt = lp._malloc(len);
  const out = [];
  for (let i = 0; i < n; ++i) {
    r.getPoint(pt);
    const dv = new DataView(lp.HEAPU8.buffer, pt, len);
    out.push([0, 1, 2].map(a => dv.getInt32(4 * a, true) * h.scale[a] + h.offset[a]));
  }
  lp._free(pt);
  r.delete();
  lp._free(ptr);
  return out;
}

async function webE57(file) {
  const bg = await import(path.resolve(e57Dir, 'e57_bg.js'));
  const wasm = fs.readFileSync(path.resolve(e57Dir, 'e57_bg.wasm'));
  const {instance} = await WebAssembly.instantiate(wasm, {'./e57_bg.js': bg});
  bg.__wbg_set_wasm(instance.exports);
  const text = bg.convertE57(new Uint8Array(fs.readFileSync(file)), 'XYZ');
  return text.trim().split('\n').map(line => line.split(' ').slice(0, 3).map(Number));
}

const f = name => path.join(folder, name);
const result = {
  'far_source.las': {loadersgl: await loadersGl(f('far_source.las'))},
  'ours_far.las': {header: header(fs.readFileSync(f('ours_far.las'))), loadersgl: await loadersGl(f('ours_far.las'))},
  'ours_far.laz': {header: header(fs.readFileSync(f('ours_far.laz'))), loadersgl: await loadersGl(f('ours_far.laz')),
                   lazperf: await lazPerf(f('ours_far.laz'))},
  'ours_far.e57': {webe57: await webE57(f('ours_far.e57'))},
  'ours_far.ply': {open3d: JSON.parse(fs.readFileSync(open3dFile, 'utf8'))},
};
console.log(JSON.stringify(result));
