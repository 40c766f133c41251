(function () {
  'use strict';

  var LANGUAGES = [
    ['en-US', 'en'],
    ['en-GB', 'en'],
    ['zh-CN', 'zh'],
    ['zh-TW', 'zh'],
    ['ja-JP', 'ja'],
    ['ko-KR', 'ko'],
    ['fr-FR', 'fr'],
    ['de-DE', 'de'],
    ['es-ES', 'es'],
    ['pt-BR', 'pt']
  ];
  var CORES = [4, 8, 12, 16];
  var MEMORY_GB = [4, 8, 16];
  var VENDORS = ['Google Inc. (Intel)', 'Google Inc. (NVIDIA)', 'Google Inc. (AMD)', 'Google Inc. (Microsoft)'];
  var RENDERERS = [
    'ANGLE (Intel, Intel(R) UHD Graphics 630, OpenGL 4.1)',
    'ANGLE (NVIDIA, NVIDIA GeForce GTX 1060, OpenGL 4.5)',
    'ANGLE (AMD, AMD Radeon RX 580, OpenGL 4.5)',
    'ANGLE (Microsoft, Microsoft Basic Render Driver, OpenGL 1.1)',
    'ANGLE (Intel, Intel(R) Iris(R) Xe Graphics, OpenGL 4.1)',
    'ANGLE (NVIDIA, NVIDIA GeForce RTX 3060, OpenGL 4.6)'
  ];
  var UNMASKED_VENDOR = 0x9245;
  var UNMASKED_RENDERER = 0x9246;
  var NOISE_MAX_SIDE = 256;

  function mulberry32(state) {
    return function () {
      state = (state + 0x6d2b79f5) | 0;
      var t = Math.imul(state ^ (state >>> 15), 1 | state);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  function readSeed() {
    try {
      return window.__FP_SEED__ | 0 || 1;
    } catch (e) {
      return 1;
    }
  }

  var seed = readSeed();
  var streamA = mulberry32(seed);
  var streamB = mulberry32(seed ^ 0x9e3779b9);

  function pick(list, r) {
    return list[Math.floor(r * list.length)];
  }

  function defineGetter(target, name, get) {
    Object.defineProperty(target, name, { configurable: true, get: get });
  }

  // Each group is installed on its own: one the page lacks leaves the others in place.
  function guarded(install) {
    try {
      install();
    } catch (e) {
      // A missing interface leaves this group as the browser has it.
    }
  }

  function noisePixels(data) {
    for (var i = 0; i < data.length; i += 4) {
      for (var c = 0; c < 3; c++) {
        // Wraps rather than clamps: a picked 255 becomes 0.
        if (streamB() < 0.03) data[i + c] = (data[i + c] + 1) & 255;
      }
    }
  }

  guarded(function () {
    var pair = pick(LANGUAGES, streamA());
    defineGetter(navigator, 'language', function () {
      return pair[0];
    });
    defineGetter(navigator, 'languages', function () {
      return [pair[0], pair[1]];
    });
  });

  guarded(function () {
    var cores = pick(CORES, streamA());
    defineGetter(navigator, 'hardwareConcurrency', function () {
      return cores;
    });
  });

  guarded(function () {
    var memory = pick(MEMORY_GB, streamA());
    defineGetter(navigator, 'deviceMemory', function () {
      return memory;
    });
  });

  guarded(function () {
    var context2d = CanvasRenderingContext2D.prototype;
    var canvasProto = HTMLCanvasElement.prototype;
    var getImageData = context2d.getImageData;
    var putImageData = context2d.putImageData;
    var toDataURL = canvasProto.toDataURL;
    var toBlob = canvasProto.toBlob;

    function small(width, height) {
      return width <= NOISE_MAX_SIDE && height <= NOISE_MAX_SIDE;
    }

    // The noise is written into the canvas itself, so a later export starts from it.
    function noiseCanvas(canvas) {
      try {
        // Size first: asking a large canvas for a 2D context would take the WebGL one away from the page.
        if (!small(canvas.width, canvas.height)) return;
        var ctx = canvas.getContext('2d');
        if (!ctx) return;
        var image = getImageData.call(ctx, 0, 0, canvas.width, canvas.height);
        noisePixels(image.data);
        putImageData.call(ctx, image, 0, 0);
      } catch (e) {
        // The export goes ahead without noise.
      }
    }

    context2d.getImageData = function getImageData_() {
      var image = getImageData.apply(this, arguments);
      if (image && small(image.width, image.height)) noisePixels(image.data);
      return image;
    };
    canvasProto.toDataURL = function toDataURL_() {
      noiseCanvas(this);
      return toDataURL.apply(this, arguments);
    };
    canvasProto.toBlob = function toBlob_() {
      noiseCanvas(this);
      return toBlob.apply(this, arguments);
    };
  });

  guarded(function () {
    var gl1 = window.WebGLRenderingContext;
    var gl2 = window.WebGL2RenderingContext;
    if (!gl1 && !gl2) return;
    var getParameter1 = gl1 && gl1.prototype.getParameter;
    var getParameter2 = gl2 && gl2.prototype.getParameter;
    var vendor = pick(VENDORS, streamB());
    var renderer = pick(RENDERERS, streamB());

    function masked(original) {
      return function getParameter(name) {
        if (name === UNMASKED_VENDOR) return vendor;
        if (name === UNMASKED_RENDERER) return renderer;
        return original.apply(this, arguments);
      };
    }

    if (gl1) gl1.prototype.getParameter = masked(getParameter1);
    if (gl2) gl2.prototype.getParameter = masked(getParameter2);
  });

  guarded(function () {
    var audioProto = window.AudioContext.prototype;
    var createAnalyser = audioProto.createAnalyser;
    audioProto.createAnalyser = function createAnalyser_() {
      var analyser = createAnalyser.apply(this, arguments);
      var floatData = analyser.getFloatFrequencyData;
      var byteData = analyser.getByteFrequencyData;
      analyser.getFloatFrequencyData = function getFloatFrequencyData(array) {
        floatData.call(this, array);
        for (var i = 0; i < array.length; i++) {
          // Decibel values sit far above 1, where a float32 cannot hold an absolute 1e-7 step: the
          // step is scaled to the value, or the noise would vanish in rounding. Silence (-Infinity)
          // stays as it is.
          var r = streamB();
          var value = array[i];
          if (isFinite(value)) array[i] = value + (r - 0.5) * 1e-7 * Math.max(1, Math.abs(value));
        }
      };
      analyser.getByteFrequencyData = function getByteFrequencyData(array) {
        byteData.call(this, array);
        for (var i = 0; i < array.length; i++) {
          if (streamB() < 0.02) array[i] = (array[i] + 1) & 255;
        }
      };
      return analyser;
    };
  });

  guarded(function () {
    var Native = window.RTCPeerConnection;
    if (typeof Native !== 'function') return;
    // Relay-only gathering keeps the real addresses out of ICE candidates when servers are given.
    var Wrapped = function RTCPeerConnection(configuration, constraints) {
      if (configuration && typeof configuration === 'object' && configuration.iceServers) {
        configuration.iceTransportPolicy = 'relay';
      }
      var args = Array.prototype.slice.call(arguments);
      return new.target ? Reflect.construct(Native, args, new.target) : Reflect.construct(Native, args);
    };
    Wrapped.prototype = Native.prototype;
    window.RTCPeerConnection = Wrapped;
  });
})();
