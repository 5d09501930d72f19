// The speaker's samples, played as they come from the program, a render
// quantum at a time. Every 256 samples (and when it runs dry) the worklet says
// how far it has played: those messages pace the program. While asked to, it
// keeps what it played for the page's tests.
const kReportSamples = 256;
const kCaptureLimitSamples = 48000 * 60;

class SpeakerOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new Float32Array(1 << 19);  // more than a second at any rate
    this.mask = this.ring.length - 1;
    this.stream = 0;
    this.written = 0;   // stream samples received
    this.played = 0;    // stream samples played
    this.reported = 0;
    this.capture = null;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(m) {
    if (m.type === 'start') {
      this.stream = m.stream;
      this.written = this.played = this.reported = 0;
    } else if (m.type === 'samples') {
      const s = m.samples;
      for (let i = 0; i < s.length; i++) this.ring[(this.written + i) & this.mask] = s[i];
      this.written += s.length;
    } else if (m.type === 'replace') {
      // Where the worklet has already played past the start, only the rest applies.
      const end = Math.min(this.written, m.from + m.samples.length);
      for (let k = Math.max(m.from, this.played); k < end; k++) this.ring[k & this.mask] = m.samples[k - m.from];
    } else if (m.type === 'capture') {
      this.capture = { samples: [], count: 0, peaks: [], frames: [], queued: [], marks: [] };
    } else if (m.type === 'mark') {
      if (this.capture) this.capture.marks.push(currentFrame);
    } else if (m.type === 'take-capture') {
      const c = this.capture || { samples: [], count: 0, peaks: [], frames: [], queued: [], marks: [] };
      const samples = new Float32Array(c.count);
      let at = 0;
      for (const chunk of c.samples) { samples.set(chunk, at); at += chunk.length; }
      this.port.postMessage({ type: 'capture', samples, peaks: Float32Array.from(c.peaks),
                              frames: Float64Array.from(c.frames), queued: Float64Array.from(c.queued), marks: c.marks, rate: sampleRate },
                            [samples.buffer]);
      this.capture = null;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const n = Math.min(out.length, this.written - this.played);
    let peak = 0;
    for (let i = 0; i < n; i++) {
      const v = this.ring[(this.played + i) & this.mask];
      out[i] = v;
      peak = Math.max(peak, Math.abs(v));
    }
    out.fill(0, n);
    if (this.capture) {
      if (n > 0 && this.capture.count < kCaptureLimitSamples) {
        this.capture.samples.push(out.slice(0, n));
        this.capture.count += n;
      }
      this.capture.peaks.push(peak);
      this.capture.frames.push(currentFrame);
    }
    this.played += n;
    if (this.capture) this.capture.queued.push(this.written - this.played);
    if (this.played - this.reported >= kReportSamples || (n > 0 && this.played === this.written)) {
      this.reported = this.played;
      this.port.postMessage({ type: 'played', stream: this.stream, played: this.played });
    }
    return true;
  }
}

registerProcessor('speaker-output', SpeakerOutput);
