// Seed handling, the draw order and the navigator traits; canvas, WebGL, audio and WebRTC run in Chromium.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { jsdomPage } from './support/jsdom_page.js';

// Installs the script the way a session view does: the seed line first, then the script. stubs(window) may add
// browser interfaces that jsdom lacks before the script runs.
function fingerprinted(seed, stubs) {
  const page = jsdomPage({ bridge: false });
  stubs?.(page.window);
  if (seed !== undefined) page.window.__FP_SEED__ = seed;
  page.run('fingerprint');
  return page;
}

// A stand-in WebGL interface (jsdom has none) answering every parameter with its own marker.
function stubWebGL(window) {
  window.WebGLRenderingContext = class { getParameter(p) { return `gl1:${p}`; } };
  window.WebGL2RenderingContext = class { getParameter(p) { return `gl2:${p}`; } };
}

function traits(page) {
  const { navigator } = page.window;
  const gl = new page.window.WebGLRenderingContext();
  return {
    languages: [...navigator.languages],
    language: navigator.language,
    cores: navigator.hardwareConcurrency,
    memory: navigator.deviceMemory,
    vendor: gl.getParameter(0x9245),
    renderer: gl.getParameter(0x9246),
  };
}

const SEED_1 = {
  languages: ['fr-FR', 'fr'], language: 'fr-FR', cores: 4, memory: 8,
  vendor: 'Google Inc. (Intel)', renderer: 'ANGLE (NVIDIA, NVIDIA GeForce GTX 1060, OpenGL 4.5)',
};

describe('traits drawn from the seed', () => {
  test('known seeds give their traits', () => {
    const cases = [
      [1, SEED_1],
      // The seed of the account id "abc".
      [440920331, {
        languages: ['ko-KR', 'ko'], language: 'ko-KR', cores: 12, memory: 4,
        vendor: 'Google Inc. (Microsoft)', renderer: 'ANGLE (Intel, Intel(R) UHD Graphics 630, OpenGL 4.1)',
      }],
    ];
    for (const [seed, expected] of cases) {
      const page = fingerprinted(seed, stubWebGL);
      assert.deepEqual(traits(page), expected, `seed ${seed}`);
      page.close();
    }
  });

  test('seed 0, an absent seed and seeds that are not numbers behave as seed 1', () => {
    for (const seed of [0, undefined, 'not a number', null, {}, Symbol('s'), 2 ** 32]) {
      const page = fingerprinted(seed, stubWebGL);
      assert.deepEqual(traits(page), SEED_1, String(seed));
      page.close();
    }
  });

  test('only the 32 bits of the seed count', () => {
    const of = (seed) => {
      const page = fingerprinted(seed, stubWebGL);
      const t = traits(page);
      page.close();
      return t;
    };
    assert.deepEqual(of(4294967295), of(-1));
    assert.deepEqual(of(440920331 + 2 ** 32), of(440920331));
  });

  test('a seed gives the same traits at every start, and different seeds usually differ', () => {
    const seen = new Set();
    for (const seed of [7, 7, 8, 9, 10, 11, 12]) {
      const page = fingerprinted(seed, stubWebGL);
      seen.add(JSON.stringify(traits(page)));
      page.close();
    }
    assert.ok(seen.size >= 5, `${seen.size} distinct trait sets for 6 seeds`);
    const a = fingerprinted(12345, stubWebGL);
    const b = fingerprinted(12345, stubWebGL);
    assert.deepEqual(traits(a), traits(b));
    a.close();
    b.close();
  });
});

describe('navigator', () => {
  test('the traits are own configurable getters, and languages is a new list at every read', () => {
    const page = fingerprinted(1);
    const { navigator } = page.window;
    for (const name of ['language', 'languages', 'hardwareConcurrency', 'deviceMemory']) {
      const d = Object.getOwnPropertyDescriptor(navigator, name);
      assert.equal(typeof d.get, 'function', name);
      assert.equal(d.set, undefined, name);
      assert.equal(d.configurable, true, name);
    }
    assert.notEqual(navigator.languages, navigator.languages);
    navigator.languages.push('xx');
    assert.deepEqual([...navigator.languages], ['fr-FR', 'fr']);
    page.close();
  });

  test('a group that cannot be installed leaves the others and the later draws as they are', () => {
    const page = fingerprinted(1, (window) => {
      stubWebGL(window);
      Object.defineProperty(window.navigator, 'language', { value: 'xx-XX', configurable: false });
    });
    const t = traits(page);
    assert.equal(t.language, 'xx-XX');
    assert.deepEqual({ ...t, language: 'fr-FR', languages: ['fr-FR', 'fr'] }, SEED_1);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('a frozen navigator: before install nothing changes and nothing throws; after install the traits stay', () => {
    const early = fingerprinted(1, (window) => Object.freeze(window.navigator));
    assert.equal(Object.getOwnPropertyDescriptor(early.window.navigator, 'language'), undefined);
    assert.deepEqual(early.pageErrors, []);
    early.close();
    const late = fingerprinted(1);
    Object.freeze(late.window.navigator);
    assert.equal(late.window.navigator.language, 'fr-FR');
    assert.equal(late.window.navigator.hardwareConcurrency, 4);
    late.close();
  });

  test('a page without canvas, WebGL, audio or WebRTC still gets its navigator traits', () => {
    const page = fingerprinted(440920331);
    assert.equal(page.window.navigator.language, 'ko-KR');
    assert.equal(page.window.navigator.hardwareConcurrency, 12);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });
});

describe('graphics parameters', () => {
  test('only the two unmasked names are answered; everything else reaches the context itself', () => {
    const page = fingerprinted(1, stubWebGL);
    const gl2 = new page.window.WebGL2RenderingContext();
    assert.equal(gl2.getParameter(0x9246), SEED_1.renderer);
    assert.equal(gl2.getParameter(0x9245), SEED_1.vendor);
    assert.equal(gl2.getParameter(0x0d33), 'gl2:3379'); // MAX_TEXTURE_SIZE
    assert.equal(new page.window.WebGLRenderingContext().getParameter(0x1f00), 'gl1:7936');
    page.close();
  });
});

describe('peer connections', () => {
  function withFakeRTC() {
    const made = [];
    const page = fingerprinted(1, (window) => {
      window.RTCPeerConnection = class RTCPeerConnection {
        constructor(...args) { made.push(args); }
        static generateCertificate() {}
      };
    });
    return { page, made };
  }

  test('a configuration listing ICE servers is switched to relay-only gathering on the caller\'s object', () => {
    const { page, made } = withFakeRTC();
    const config = { iceServers: [{ urls: 'turn:127.0.0.1:3478' }], bundlePolicy: 'max-bundle' };
    const pc = new page.window.RTCPeerConnection(config, { optional: [] });
    assert.equal(config.iceTransportPolicy, 'relay');
    assert.equal(made[0][0], config);
    assert.deepEqual(made[0][1], { optional: [] });
    assert.ok(pc instanceof page.window.RTCPeerConnection);
    page.close();
  });

  test('without ICE servers or without a configuration the arguments pass unchanged', () => {
    const { page, made } = withFakeRTC();
    const config = { bundlePolicy: 'balanced' };
    new page.window.RTCPeerConnection(config);
    new page.window.RTCPeerConnection();
    assert.deepEqual(made, [[{ bundlePolicy: 'balanced' }], []]);
    assert.equal('iceTransportPolicy' in config, false);
    // Only the prototype is carried over from the built-in constructor.
    assert.equal(page.window.RTCPeerConnection.generateCertificate, undefined);
    page.close();
  });
});
