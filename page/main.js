// The page's own script. It runs once the parser has reached the end of the
// body, so every element below exists; the libraries came in the head.

// Page-wide state. The visualiser's title code reads titleAnimationDuration,
// fontColors and fontCol by these names, so they stay globals.
var titleAnimationDuration = 6;
var fontColors = [
  "#000000", "#C9C9C9", "#e6194B", "#3cb44b", "#ffe119", "#4363d8",
  "#f58231", "#911eb4", "#42d4f4", "#f032e6", "#bfef45", "#fabebe",
  "#469990", "#e6beff", "#9A6324", "#fffac8", "#800000", "#aaffc3",
  "#808000", "#ffd8b1", "#000075", "#a9a9a9"
];
// Taken once: the canvas and the visualiser keep the size of the screen the
// page was loaded on.
var cWidth = window.screen.width;
var cHeight = window.screen.height;
var fontCol = 0;
var dgtBuf = "";

function enterFullscreen() {
  var el = document.documentElement;
  var pending;
  if (el.requestFullscreen) {
    pending = el.requestFullscreen();
  } else if (el.webkitRequestFullscreen) {
    pending = el.webkitRequestFullscreen(el.ALLOW_KEYBOARD_INPUT);
  } else if (el.mozRequestFullScreen) {
    pending = el.mozRequestFullScreen();
  } else if (el.msRequestFullscreen) {
    pending = el.msRequestFullscreen();
  }
  // A refusal is fine: the page looks the same in a window. Catching it only
  // keeps the refusal off the console.
  if (pending && pending.catch) {
    pending.catch(function () {});
  }
}

function goFullScreen() {
  var canvas = document.getElementById("canvas");
  canvas.width = cWidth;
  canvas.height = cHeight;
  $("#ctrlBar").toggle();
}

// The entry's key-up handler stands in the markup, so it works from load on.
function addText(e) {
  $("#announce").html($("#announcement").val());
  if (e.keyCode === 13) {
    window.location.hash = "#canvas";
  }
}

function hasLoaded() {
  $("#userUp").hide();
  enterFullscreen();

  // jQuery runs a ready callback on a timer of its own even when the
  // document is ready, so the whole set-up below happens in one later task
  // and no event ever meets it half done.
  $(function () {
    var blendTime = 6;
    var visualizer = null;
    var renderStarted = false;
    var audioCtx = null;
    var fileSource = null;
    var fileDelay = null;
    var cycleTimer = null;
    var presetMap = {};
    var presetKeys = [];
    var presetHistory = [];
    var presetIndex = 0;
    var cyclingOn = true;
    var cycleMs = 30000;
    var canvasEl = document.getElementById("canvas");

    // setInterval takes a signed 32-bit delay and turns anything larger into
    // an immediate repeat; a huge typed interval should rather mean "rarely".
    var longestTimerMs = 2147483647;

    function updateInfo() {
      $("#infoBlend").text("blend: " + blendTime);
      $("#infoCycle").text("cycle: " + cyclingOn);
      $("#infoBuffer").text("buffer: " + dgtBuf);
      $("#infoFont").text("font: " + $("#announce").css("font-size"));
    }

    function toggleCtrlBar() {
      $("#ctrlBar").toggle();
    }

    // Presets.

    function buildPresetCatalogue() {
      var merged = {};
      var packs = ["butterchurnPresets", "butterchurnPresetsExtra", "butterchurnPresetsExtra2"];
      var list = $("#selectVPreset");
      var i, title, label;
      for (i = 0; i < packs.length; i++) {
        if (window[packs[i]]) {
          _.assign(merged, window[packs[i]].getPresets());
        }
      }
      // A stable sort on the lower-cased title; the map rebuilt from it puts
      // integer titles first, in numeric order, as every JS object does.
      presetMap = _.fromPairs(_.sortBy(_.toPairs(merged), function (pair) {
        return pair[0].toLowerCase();
      }));
      presetKeys = _.keys(presetMap);
      presetIndex = Math.floor(presetKeys.length * Math.random());
      for (i = 0; i < presetKeys.length; i++) {
        title = presetKeys[i];
        label = (i + 1) + " -- " + title.substring(0, 60) + (title.length > 60 ? ".." : "");
        list.append($("<option></option>").attr("value", String(i)).html(label));
      }
    }

    function loadCurrent(blend) {
      visualizer.loadPreset(presetMap[presetKeys[presetIndex]], blend);
    }

    // With no preset pack at all there is nothing to switch to; every switch
    // is then a no-op rather than a load of nothing.
    function randomPreset(blend) {
      if (presetKeys.length === 0) {
        return;
      }
      if (blend === undefined) {
        blend = blendTime;
      }
      presetHistory.push(presetIndex);
      presetIndex = Math.floor(presetKeys.length * Math.random());
      loadCurrent(blend);
      $("#selectVPreset").val(String(presetIndex));
    }

    function previousPreset() {
      var n = presetKeys.length;
      if (n === 0) {
        return;
      }
      if (presetHistory.length > 0) {
        presetIndex = presetHistory.pop();
      } else {
        presetIndex = (presetIndex - 1 + n) % n;
      }
      loadCurrent(0);
      $("#selectVPreset").val(String(presetIndex));
    }

    function selectListedPreset() {
      if (presetKeys.length === 0) {
        return;
      }
      presetHistory.push(presetIndex);
      presetIndex = parseInt($("#selectVPreset").val(), 10);
      loadCurrent(blendTime);
    }

    function restartCycling() {
      if (cycleTimer !== null) {
        clearInterval(cycleTimer);
        cycleTimer = null;
      }
      if (cyclingOn) {
        cycleTimer = setInterval(function () {
          randomPreset(blendTime);
        }, Math.min(cycleMs, longestTimerMs));
      }
    }

    function applyCycleInterval() {
      // A number field reports "" for an empty or unparsable text: 0 then.
      var seconds = Number($("#cycInt").val());
      var ms = 1000 * seconds;
      cycleMs = ms < 0 ? Math.ceil(ms) : Math.floor(ms);
      restartCycling();
    }

    // Sound.

    function renderLoop() {
      // Ask for the next frame first, so a frame that throws does not stop
      // the loop.
      window.requestAnimationFrame(renderLoop);
      visualizer.render();
    }

    function startRenderLoopOnce() {
      if (!renderStarted) {
        renderStarted = true;
        renderLoop();
      }
    }

    function playBuffer(buffer) {
      startRenderLoopOnce();
      if (fileSource) {
        fileSource.disconnect();
      }
      fileSource = audioCtx.createBufferSource();
      fileSource.buffer = buffer;
      if (fileDelay) {
        fileDelay.disconnect();
      }
      fileDelay = audioCtx.createDelay();
      fileDelay.delayTime.value = 0.26;
      // The visualiser takes the delayed signal, the one the speakers play.
      fileSource.connect(fileDelay);
      fileDelay.connect(audioCtx.destination);
      visualizer.connectAudio(fileDelay);
      fileSource.start(0);
    }

    // Each file is read and decoded only when its turn comes; one that cannot
    // be read or decoded ends its chain there.
    function playFileAt(files, i) {
      var reader;
      audioCtx.resume();
      reader = new FileReader();
      reader.onload = function () {
        var decoding = audioCtx.decodeAudioData(reader.result, function (buffer) {
          playBuffer(buffer);
          setTimeout(function () {
            if (i + 1 < files.length) {
              playFileAt(files, i + 1);
            } else if (fileSource) {
              fileSource.disconnect();
              fileSource = null;
            }
          }, buffer.duration * 1000);
        });
        // Newer browsers also reject the returned promise; keep that quiet.
        if (decoding && decoding.catch) {
          decoding.catch(function () {});
        }
      };
      reader.readAsArrayBuffer(files[i]);
    }

    function playFileList() {
      var chooser = document.createElement("input");
      chooser.type = "file";
      chooser.accept = "audio/*";
      chooser.multiple = true;
      $(chooser).on("change", function () {
        playFileAt(chooser.files, 0);
      });
      chooser.click();
    }

    function connectMicrophone() {
      var granted = function (stream) {
        var source = audioCtx.createMediaStreamSource(stream);
        var gain;
        audioCtx.resume();
        gain = audioCtx.createGain();
        gain.gain.value = 1.25;
        source.connect(gain);
        visualizer.connectAudio(gain);
        startRenderLoopOnce();
      };
      var refused = function () {
        console.log("Error getting audio stream - is your microphone active?");
      };
      if (navigator.getUserMedia) {
        navigator.getUserMedia({ audio: true }, granted, refused);
      } else if (navigator.mediaDevices && navigator.mediaDevices.getUserMedia) {
        navigator.mediaDevices.getUserMedia({ audio: true }).then(granted, refused);
      } else {
        refused();
      }
    }

    // Announcements.

    function writeAnnouncement() {
      var bar = $("#ctrlBar");
      if (!bar.is(":visible")) {
        bar.toggle();
      }
      $("#announcement").focus().select();
    }

    function launchAnnouncement() {
      var announce = $("#announce");
      if (announce.is(":visible")) {
        announce.hide();
      }
      canvasEl.focus();
      visualizer.launchSongTitleAnim(announce.html());
    }

    function slideAnnouncement() {
      $("#announce").slideToggle("slow");
    }

    function stepFontSize(step) {
      var announce = $("#announce");
      var size = parseFloat(announce.css("font-size")) + step;
      if ((step > 0 && size < 990) || (step < 0 && size > 9)) {
        announce.css("font-size", size + "px");
      }
    }

    function stepFontColor(step) {
      fontCol = (fontCol + step + fontColors.length) % fontColors.length;
      $("#announce").css("color", fontColors[fontCol]);
      $("#infoFontColor").css("background-color", fontColors[fontCol]);
    }

    // Keys.

    function commitInterval() {
      $("#cycInt").val(dgtBuf === "" ? 0 : dgtBuf);
      applyCycleInterval();
      dgtBuf = "";
    }

    function commitBlendingTime() {
      var value = parseInt(dgtBuf, 10);
      blendTime = isNaN(value) ? 0 : value;
      dgtBuf = "";
    }

    function commitPresetNumber() {
      var number = Number(dgtBuf);
      if (number % 1 === 0 && number >= 1 && number <= presetKeys.length) {
        $("#selectVPreset").val(String(number - 1));
      }
      dgtBuf = "";
      canvasEl.focus();
      selectListedPreset();
    }

    function appendDigit(text) {
      dgtBuf = dgtBuf.length >= 3 ? text : dgtBuf + text;
    }

    // Returns whether the browser's own action for the key is to be
    // cancelled.
    function runKey(code, ctrl, text) {
      switch (code) {
        case 112:
          if (ctrl) {
            playFileList();
          } else {
            connectMicrophone();
          }
          return true;
        case 113:
          toggleCtrlBar();
          return true;
        case 114:
          cyclingOn = !cyclingOn;
          restartCycling();
          return true;
        case 115:
          previousPreset();
          return true;
        case 116:
          randomPreset(0);
          return true;
        case 117:
          randomPreset();
          return true;
        case 118:
          commitInterval();
          return true;
        case 119:
          commitBlendingTime();
          return false;
        case 120:
          commitPresetNumber();
          return true;
        case 121:
          if (ctrl) {
            writeAnnouncement();
          } else {
            launchAnnouncement();
          }
          return true;
        case 123:
          if (ctrl) {
            slideAnnouncement();
          }
          return false;
        case 38:
        case 40:
          if (ctrl) {
            stepFontSize(code === 38 ? 6 : -6);
          }
          return ctrl;
        case 37:
        case 39:
          if (ctrl) {
            stepFontColor(code === 37 ? -1 : 1);
          }
          return ctrl;
        case 13:
          dgtBuf = "";
          return false;
      }
      if ((code >= 48 && code <= 57) || (code >= 96 && code <= 105)) {
        appendDigit(text);
      }
      return false;
    }

    function dispatchKey(e) {
      if (runKey(e.which, e.ctrlKey, e.key)) {
        e.preventDefault();
      }
      updateInfo();
    }

    // The launch itself.
    $(document).on("keydown", dispatchKey);
    $("#selectVPreset").on("change", selectListedPreset);
    $("#cycInt").on("change", applyCycleInterval);
    goFullScreen();
    updateInfo();
    audioCtx = new AudioContext();
    buildPresetCatalogue();
    visualizer = butterchurn.createVisualizer(audioCtx, canvasEl, {
      width: cWidth,
      height: cHeight,
      pixelRatio: window.devicePixelRatio || 1,
      textureRatio: 1
    });
    randomPreset(0);
    restartCycling();
  });
}

// The status bar waits for the launch.
$("#ctrlBar").hide();
