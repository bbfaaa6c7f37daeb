// Reads E57 files with an independent implementation (the npm package web-e57, a WebAssembly
// build of another E57 library) and prints each file's points as "x y z r g b" lines.
// Usage: node e57_read_independent.mjs <package dir> file.e57 [--summary]
import { promises as fs } from "fs";
import path from "path";

const [pkgDir, file, mode] = process.argv.slice(2);
const bg = await import(path.resolve(pkgDir, "e57_bg.js"));
const wasm = await fs.readFile(path.resolve(pkgDir, "e57_bg.wasm"));
const { instance } = await WebAssembly.instantiate(wasm, { "./e57_bg.js": bg });
bg.__wbg_set_wasm(instance.exports);
const text = bg.convertE57(new Uint8Array(await fs.readFile(file)), "XYZ");
if (mode !== "--summary") {
  process.stdout.write(text);
} else {
  const lines = text.trim().split("\n");
  const sums = [0, 0, 0, 0, 0, 0];
  for (const line of lines) line.split(" ").map(Number).forEach((v, i) => (sums[i] += v));
  console.log(`${path.basename(file)}: ${lines.length} points; first ${lines[0]}; last ${lines.at(-1)}; sums ${sums.join(" ")}`);
}
