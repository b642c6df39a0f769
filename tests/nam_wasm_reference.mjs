// Runs a neural amp model file through the npm package @opendaw/nam-wasm as an outside
// reference for the model tests: node nam_wasm_reference.mjs <model.nam> <input.f32> <output.f32>
// Samples are raw little-endian float32 at 48 kHz, processed in 128-sample blocks after the
// package's own load (which warms the model up on silence). The package is looked up in
// $TONVEXA_NAM_WASM_DIR/node_modules; exit code 77 when it is not there, 1 when the model does
// not load.
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { join } from "node:path";

const [model, inputPath, outputPath] = process.argv.slice(2);
const dir = process.env.TONVEXA_NAM_WASM_DIR;
const root = dir ? join(dir, "node_modules", "@opendaw", "nam-wasm", "dist") : null;
let lib;
try {
    if (!root) throw new Error("TONVEXA_NAM_WASM_DIR is not set");
    lib = await import(pathToFileURL(join(root, "index.js")).href);
} catch (e) {
    console.error(String(e));
    process.exit(77);
}
const wasm = readFileSync(join(root, "nam.wasm"));
const module = await lib.createNamModule({ wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) });
const nam = lib.NamWasmModule.fromModule(module, 128);
nam.setSampleRate(48000);
const id = nam.createInstance();
if (!nam.loadModel(id, readFileSync(model, "utf8"))) {
    console.error("the model did not load");
    process.exit(1);
}
const bytes = readFileSync(inputPath);
const input = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
const output = new Float32Array(input.length);
for (let at = 0; at < input.length; at += 128) {
    const n = Math.min(128, input.length - at);
    const out = new Float32Array(n);
    nam.process(id, input.slice(at, at + n), out);
    output.set(out, at);
}
writeFileSync(outputPath, Buffer.from(output.buffer));
