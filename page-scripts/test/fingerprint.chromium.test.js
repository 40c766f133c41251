// Canvas pixels and exports, WebGL parameters, analyser reads and peer connections in a real browser.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, openPage } from './support/chromium.js';
import { scriptText } from './support/scripts.js';

// The published mulberry32, as an independent oracle for the noise stream.
function mulberry32(a) {
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

let browser;
let plain; // the same page without the script, for what must stay untouched
let fp;
before(async () => {
  browser = await launchChromium();
  plain = await openPage(browser);
  // As the session view injects it: the seed line, a line break, the script.
  fp = await openPage(browser, { initScripts: [`window.__FP_SEED__ = 1;\n${scriptText('fingerprint')}`] });
});
after(async () => {
  await plain?.close();
  await fp?.close();
  await browser?.close();
});

describe('navigator and untouched interfaces', () => {
  test('the seed-1 traits, with time zone, screen and user agent as the browser has them', async () => {
    const read = () => ({
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      offset: new Date(2020, 0, 1).getTimezoneOffset(),
      screen: [screen.width, screen.height, screen.colorDepth],
      userAgent: navigator.userAgent,
      platform: navigator.platform,
    });
    assert.deepEqual(await fp.page.evaluate(read), await plain.page.evaluate(read));
    const traits = await fp.page.evaluate(() => [navigator.language, navigator.languages, navigator.hardwareConcurrency, navigator.deviceMemory]);
    assert.deepEqual(traits, ['fr-FR', ['fr-FR', 'fr'], 4, 8]);
    assert.deepEqual(fp.pageErrors, []);
  });
});

describe('WebGL', () => {
  test('both context kinds answer the account names and forward every other parameter', async () => {
    const read = () => {
      const out = {};
      for (const kind of ['webgl', 'webgl2']) {
        const gl = document.createElement('canvas').getContext(kind);
        out[kind] = { vendor: gl.getParameter(0x9245), renderer: gl.getParameter(0x9246), maxTexture: gl.getParameter(gl.MAX_TEXTURE_SIZE), version: gl.getParameter(gl.VERSION) };
      }
      return out;
    };
    const got = await fp.page.evaluate(read);
    const native = await plain.page.evaluate(read);
    for (const kind of ['webgl', 'webgl2']) {
      assert.equal(got[kind].vendor, 'Google Inc. (Intel)', kind);
      assert.equal(got[kind].renderer, 'ANGLE (NVIDIA, NVIDIA GeForce GTX 1060, OpenGL 4.5)', kind);
      assert.equal(got[kind].maxTexture, native[kind].maxTexture, kind);
      assert.equal(got[kind].version, native[kind].version, kind);
    }
  });
});

describe('canvas', () => {
  test('noise follows stream B after the two graphics draws, on red, green and blue only', async () => {
    // A fresh page: the noise depends on every earlier read since the page loaded.
    const s = await openPage(browser, { initScripts: [`window.__FP_SEED__ = 1;\n${scriptText('fingerprint')}`] });
    const data = await s.page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 64;
      const ctx = c.getContext('2d');
      ctx.fillStyle = 'rgb(10, 20, 255)';
      ctx.fillRect(0, 0, 64, 64);
      return Array.from(ctx.getImageData(0, 0, 64, 64).data);
    });
    await s.close();
    const b = mulberry32(1 ^ 0x9e3779b9);
    b();
    b(); // vendor and renderer
    const expected = [];
    for (let i = 0; i < 64 * 64; i++) {
      for (const v of [10, 20, 255]) expected.push(b() < 0.03 ? (v + 1) & 255 : v);
      expected.push(255);
    }
    assert.deepEqual(data, expected);
    assert.ok(expected.includes(0), 'a picked 255 wraps to 0');
  });

  test('reads up to 256 by 256 get noise, larger ones do not', async () => {
    const counts = await fp.page.evaluate(() => {
      const changed = (w, h) => {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const ctx = c.getContext('2d');
        ctx.fillStyle = 'rgb(100, 100, 100)';
        ctx.fillRect(0, 0, w, h);
        const d = ctx.getImageData(0, 0, w, h).data;
        let n = 0;
        for (let i = 0; i < d.length; i++) if (d[i] !== (i % 4 === 3 ? 255 : 100)) n++;
        return n;
      };
      return { square: changed(256, 256), wide: changed(257, 1), tall: changed(1, 257) };
    });
    // About 3% of 196,608 colour bytes.
    assert.ok(counts.square > 4000 && counts.square < 8000, JSON.stringify(counts));
    assert.equal(counts.wide, 0);
    assert.equal(counts.tall, 0);
  });

  test('exports write the noise into a small 2D canvas, so a second export builds on the first', async () => {
    const result = await fp.page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 32;
      c.height = 32;
      const ctx = c.getContext('2d');
      ctx.fillStyle = 'rgb(50, 60, 70)';
      ctx.fillRect(0, 0, 32, 32);
      // Stored pixels, read through a canvas too large for noise.
      const stored = () => {
        const big = document.createElement('canvas');
        big.width = 300;
        big.height = 300;
        const bctx = big.getContext('2d');
        bctx.drawImage(c, 0, 0);
        const d = bctx.getImageData(0, 0, 32, 32).data;
        let off = 0;
        for (let i = 0; i < d.length; i++) if (i % 4 !== 3) off += Math.abs(d[i] - [50, 60, 70][i % 4]);
        return off;
      };
      c.toDataURL();
      const afterFirst = stored();
      const blob = await new Promise((resolve) => c.toBlob(resolve));
      const afterSecond = stored();
      return { afterFirst, afterSecond, blobSize: blob.size };
    });
    assert.ok(result.afterFirst > 0, JSON.stringify(result));
    assert.ok(result.afterSecond > result.afterFirst, JSON.stringify(result));
    assert.ok(result.blobSize > 0);
  });

  test('exports of WebGL canvases, fresh canvases and large canvases', async () => {
    const result = await fp.page.evaluate(() => {
      const gl = document.createElement('canvas');
      gl.width = 16;
      gl.height = 16;
      gl.getContext('webgl');
      const glExport = gl.toDataURL().startsWith('data:image/png');

      const fresh = document.createElement('canvas');
      fresh.width = 16;
      fresh.height = 16;
      fresh.toDataURL();
      const freshGot2d = fresh.getContext('webgl') === null && fresh.getContext('2d') !== null;

      const large = document.createElement('canvas');
      large.width = 512;
      large.height = 512;
      large.toDataURL();
      const largeStillFree = large.getContext('webgl') !== null;
      return { glExport, freshGot2d, largeStillFree };
    });
    assert.deepEqual(result, { glExport: true, freshGot2d: true, largeStillFree: true });
  });
});

describe('audio', () => {
  test('analysers made by createAnalyser read through their own noisy methods; others are untouched', async () => {
    const result = await fp.page.evaluate(() => {
      const ctx = new AudioContext();
      const analyser = ctx.createAnalyser();
      const bytes = new Uint8Array(analyser.frequencyBinCount);
      analyser.getByteFrequencyData(bytes);
      const other = new AnalyserNode(ctx);
      const r = {
        own: Object.hasOwn(analyser, 'getByteFrequencyData') && Object.hasOwn(analyser, 'getFloatFrequencyData'),
        otherOwn: Object.hasOwn(other, 'getByteFrequencyData'),
        bumped: bytes.filter((v) => v === 1).length,
        others: bytes.filter((v) => v !== 0 && v !== 1).length,
        timeDomain: analyser.getByteTimeDomainData === AnalyserNode.prototype.getByteTimeDomainData,
      };
      ctx.close();
      return r;
    });
    // A silent analyser reads all zeros; about 2% of 1024 bins are bumped to 1.
    assert.equal(result.own, true);
    assert.equal(result.otherOwn, false);
    assert.ok(result.bumped > 2 && result.bumped < 60, JSON.stringify(result));
    assert.equal(result.others, 0);
    assert.equal(result.timeDomain, true);
  });
});

describe('audio with a signal', () => {
  test('float frequency reads of a playing tone carry noise of about 1e-7 of each value', async () => {
    const result = await fp.page.evaluate(async () => {
      const ctx = new AudioContext();
      const tone = new OscillatorNode(ctx, { frequency: 1000 });
      const analyser = ctx.createAnalyser();
      tone.connect(analyser);
      tone.start();
      const read = (fn) => {
        const a = new Float32Array(analyser.frequencyBinCount);
        fn.call(analyser, a);
        return Array.from(a);
      };
      const native = AnalyserNode.prototype.getFloatFrequencyData;
      // Until the tone has filled the analyser's window (a loaded machine starts the audio late).
      for (let waited = 0; waited < 10000 && !read(native).every(Number.isFinite); waited += 50) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
      // Frozen, so every read below sees the same analysis.
      await ctx.suspend();
      const before = read(native);
      const noisy = read(analyser.getFloatFrequencyData);
      const after = read(native);
      await ctx.close();
      return { before, noisy, after };
    });
    const { before, noisy, after } = result;
    // A real signal: finite levels everywhere, the tone's bin well above the floor.
    assert.ok(before.every(Number.isFinite), 'the analyser heard silence');
    assert.ok(Math.max(...before) - Math.min(...before) > 40);
    assert.deepEqual(after, before, 'the analysis moved between the reads');
    const changed = noisy.filter((v, i) => v !== before[i]).length;
    assert.ok(changed > before.length / 10, `only ${changed} of ${before.length} bins carry noise`);
    for (let i = 0; i < before.length; i++) {
      // At most half of 1e-7 of the value, plus the float32 rounding of the sum.
      const bound = 0.5e-7 * Math.abs(before[i]) + Math.abs(before[i]) * 2 ** -23;
      assert.ok(Math.abs(noisy[i] - before[i]) <= bound, `bin ${i}: ${before[i]} -> ${noisy[i]}`);
    }
  });
});

describe('WebRTC', () => {
  test('relay-only gathering when ICE servers are given; the built-in constructor otherwise', async () => {
    const result = await fp.page.evaluate(() => {
      const plainPc = new RTCPeerConnection();
      const config = { iceServers: [{ urls: 'stun:127.0.0.1:3478' }] };
      const relayPc = new RTCPeerConnection(config);
      const r = {
        plainPolicy: plainPc.getConfiguration().iceTransportPolicy,
        callerObject: config.iceTransportPolicy,
        relayPolicy: relayPc.getConfiguration().iceTransportPolicy,
        isInstance: relayPc instanceof RTCPeerConnection,
        sharedPrototype: Object.getPrototypeOf(relayPc) === RTCPeerConnection.prototype,
        hasMethods: typeof relayPc.createOffer === 'function',
      };
      plainPc.close();
      relayPc.close();
      return r;
    });
    assert.deepEqual(result, { plainPolicy: 'all', callerObject: 'relay', relayPolicy: 'relay', isInstance: true, sharedPrototype: true, hasMethods: true });
  });
});
