import { register_screens } from "../hosted";
import { BenchmarkDialog } from "./BenchmarkDialog";

register_screens({ BenchmarkDialog });
