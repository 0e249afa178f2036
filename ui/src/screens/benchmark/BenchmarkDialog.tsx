// The dialog that runs the built-in compression benchmark and shows its
// result. Its state outlives closing: the last run is shown again.
import { useState } from "react";
import { invoke, type BenchmarkResult } from "../../api/commands";
import { DialogHeader, DialogBody, DialogFeedback, DialogFooter } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { locale_number, rating_band, space_saved, spread_text } from "./benchmark_logic";
import "./benchmark.css";
import { Outside } from "../../components/Outside";

const SIZES = [16, 32, 64] as const;

function Card(props: {
  title: string;
  tag: string;
  tagClass: string;
  value: number;
  unit: string;
  caption: React.ReactNode;
  spread?: string | null;
  testId: string;
}) {
  return (
    <div className="bench-card" data-testid={props.testId}>
      <div className="bench-card-head">
        <span>{props.title}</span>
        <span className={`bench-tag ${props.tagClass}`}>{props.tag}</span>
      </div>
      <div className="bench-value">
        {locale_number(props.value)} <span className="bench-unit">{props.unit}</span>
      </div>
      {props.spread && (
        <div className="bench-spread" data-testid={`${props.testId}-spread`}>
          {props.spread} {props.unit}
        </div>
      )}
      <div className="bench-caption">{props.caption}</div>
    </div>
  );
}

export function BenchmarkDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [size, setSize] = useState<number>(32);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<BenchmarkResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      setResult(await invoke("run_benchmark", { dataSizeMb: size }));
    } catch (e) {
      setError(String(e));
    }
    setRunning(false);
  };

  if (!isOpen) return null;
  const band = result ? rating_band(result.rating_score) : null;
  return (
    <Modal
      title="CPU & Compression Benchmark"
      onClose={onClose}
      closable={!running}
      testId="benchmark-dialog"
      className="bench-window"
    >
      <DialogHeader
        icon={
          <span className="bench-badge">
            <img src="/icons/ribbon/benchmark.png" alt="" />
          </span>
        }
        title="CPU & Compression Benchmark"
        subtitle="Measure multi-core compression, decompression, and BLAKE3 hashing speed"
        closeTitle={running ? "Benchmark is running..." : "Close"}
        closeDisabled={running}
        onClose={onClose}
      />
      <DialogBody>
        <div className="bench-bar">
          <span>Test Buffer Size:</span>
          {SIZES.map((s) => (
            <button
              key={s}
              className={`bench-size${size === s ? " chosen" : ""}`}
              disabled={running}
              onClick={() => setSize(s)}
              data-testid={`bench-size-${s}`}
            >
              {s} MB
            </button>
          ))}
          <span className="bench-spacer" />
          <button className="modal-btn-primary" data-testid="bench-start" disabled={running} onClick={() => void run()}>
            {running ? (
              <>
                <span className="spin">⟳</span> Benchmarking...
              </>
            ) : (
              <>▶ {result ? "Run Again" : "Start Benchmark"}</>
            )}
          </button>
        </div>
        {!running && result && band && (
          <div className="bench-result" data-testid="bench-result">
            <div className="bench-cpu">
              <span aria-hidden="true">🖥️</span>
              <div className="bench-cpu-text">
                <div className="bench-cpu-name" data-testid="bench-cpu">
                  {result.cpu_brand || "Host Processor"}
                </div>
                <div className="bench-cpu-detail">
                  {result.cpu_cores} Logical Cores / Threads • {result.data_size_mb} MB Sample Data
                </div>
              </div>
              {result.rating_score > 0 && (
                <span className={`bench-rating bench-rating-${band.tone}`} data-testid="bench-rating">
                  {band.label}
                </span>
              )}
            </div>
            <div className="bench-grid">
              <Card
                testId="bench-compress"
                title="Zstd Compression"
                tag="Balanced"
                tagClass="tag-blue"
                value={result.compress_speed_mbs}
                spread={spread_text(result.rounds, result.compress_speed_min_mbs, result.compress_speed_max_mbs)}
                unit="MB/s"
                caption={
                  <>
                    Ratio: <b>{result.compress_ratio}x</b> ({space_saved(result.compress_ratio)}% space saved)
                  </>
                }
              />
              <Card
                testId="bench-decompress"
                title="Zstd Decompression"
                tag="Parallel"
                tagClass="tag-green"
                value={result.decompress_speed_mbs}
                spread={spread_text(result.rounds, result.decompress_speed_min_mbs, result.decompress_speed_max_mbs)}
                unit="MB/s"
                caption="Multi-stream parallel inflation throughput"
              />
              <Card
                testId="bench-hash"
                title="BLAKE3 Checksum Hash"
                tag="SIMD/AVX"
                tagClass="tag-violet"
                value={result.hash_speed_mbs}
                spread={spread_text(result.rounds, result.hash_speed_min_mbs, result.hash_speed_max_mbs)}
                unit="MB/s"
                caption="Tree hashing with cryptographic security"
              />
              <Card
                testId="bench-score"
                title="Overall Rating"
                tag="MorvaneScore"
                tagClass="tag-amber"
                value={result.rating_score}
                unit="MIPS"
                caption="Multi-core compression rating benchmark"
              />
            </div>
          </div>
        )}
        {!running && !result && error === null && (
          <div className="bench-idle" data-testid="bench-idle">
            <img src="/icons/ribbon/benchmark.png" alt="" />
            <h3>Ready to Benchmark</h3>
            <p>
              Click <b>&quot;Start Benchmark&quot;</b> to evaluate your CPU&apos;s multi-core compression speed,
              decompression throughput, and BLAKE3 hash rate.
            </p>
            <button className="modal-btn-primary" onClick={() => void run()}>
              Start Benchmark
            </button>
          </div>
        )}
      </DialogBody>
      <DialogFeedback>
        {running && (
          <div className="bench-running" data-testid="bench-running">
            <span className="spin">⟳</span>
            <div>Benchmarking CPU &amp; Memory Throughput...</div>
            <small>Saturating all logical CPU cores with multi-threaded Zstd &amp; BLAKE3 pipeline.</small>
          </div>
        )}
        {!running && error !== null && (
          <div className="bench-error" data-testid="bench-error">
            Error running benchmark: <Outside>{error}</Outside>
          </div>
        )}
      </DialogFeedback>
      <DialogFooter>
        <button className="modal-btn-cancel" data-testid="bench-close" onClick={onClose}>
          Close
        </button>
      </DialogFooter>
    </Modal>
  );
}
