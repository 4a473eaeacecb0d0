// Evaluated in a page before its own scripts (harness/browser.py): the page's clock
// (performance.now) and its animation frames (requestAnimationFrame) are the test's, and
// test_page.draw(ms) sets the clock, runs the animation frames that the page asked for, and reads
// back what they drew into the WebGL 2 context that the page made, all in one task: before the
// browser presents the canvas and clears its drawing buffer. The browser's own animation frames
// and virtual time land near a time, not on it.
"use strict";
(() => {
    let now = 0;
    let next_frame = 1;
    const frames = new Map();
    let context = null;
    let exit_status = null;
    let failed = false;
    const waiting = [];

    // The page is ready once it waits for an animation frame, has exited, or has failed: an
    // error that nothing caught, such as its WebAssembly's failure to load.
    const settle = () => {
        if (frames.size || exit_status !== null || failed) {
            waiting.splice(0).forEach((resolve) => resolve());
        }
    };
    const fail = () => {
        failed = true;
        settle();
    };
    window.addEventListener("error", fail);
    window.addEventListener("unhandledrejection", fail);

    performance.now = () => now;
    window.requestAnimationFrame = (callback) => {
        frames.set(next_frame, callback);
        settle();
        return next_frame++;
    };
    window.cancelAnimationFrame = (id) => frames.delete(id);

    const get_context = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (...args) {
        const made = get_context.apply(this, args);
        if (made instanceof WebGL2RenderingContext) {
            context = made;
        }
        return made;
    };

    Object.defineProperty(window, "demo_exit_status", {
        get: () => exit_status,
        set: (status) => {
            exit_status = status;
            settle();
        },
    });

    // A frame as the GLFW probe's capture stream has it (harness/probe.py, read_frames): a line
    // "WIDTH HEIGHT COUNT...", a count for each run of equal rows from the top, then each run's
    // row, three bytes a pixel; the rows in base64.
    const read_back = () => {
        const width = context.drawingBufferWidth;
        const height = context.drawingBufferHeight;
        const rgba = new Uint8Array(4 * width * height);
        context.readPixels(0, 0, width, height, context.RGBA, context.UNSIGNED_BYTE, rgba);
        const words = new Uint32Array(rgba.buffer);
        const counts = [];
        const rows = [];
        let run_start = -1;
        // readPixels gives the bottom row first.
        for (let y = height - 1; y >= 0; y--) {
            const start = y * width;
            let same = run_start >= 0;
            for (let x = 0; same && x < width; x++) {
                same = words[start + x] === words[run_start + x];
            }
            if (same) {
                counts[counts.length - 1]++;
                continue;
            }
            run_start = start;
            counts.push(1);
            rows.push(start);
        }
        const rgb = new Uint8Array(3 * width * rows.length);
        let at = 0;
        for (const start of rows) {
            for (let from = 4 * start; from < 4 * (start + width); from += 4) {
                rgb[at++] = rgba[from];
                rgb[at++] = rgba[from + 1];
                rgb[at++] = rgba[from + 2];
            }
        }
        let text = "";
        for (let i = 0; i < rgb.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
        }
        return {header: [width, height, ...counts].join(" ") + "\n", rows: btoa(text)};
    };

    window.test_page = {
        // Resolves once the page waits for its first animation frame, has exited or failed.
        ready: () => new Promise((resolve) => {
            waiting.push(resolve);
            settle();
        }),
        // Sets the clock to ms and runs the animation frames asked for until then; returns the
        // frame they drew, or null where the page has no WebGL 2 context or asked for none.
        draw: (ms) => {
            now = ms;
            const due = [...frames.values()];
            frames.clear();
            // What a callback throws is reported as the browser reports it, and the others run.
            due.forEach((callback) => {
                try {
                    callback(now);
                } catch (error) {
                    reportError(error);
                }
            });
            return due.length && context ? read_back() : null;
        },
        exit_status: () => exit_status,
        // Whether the page waits for an animation frame.
        waiting: () => frames.size > 0,
    };
})();
