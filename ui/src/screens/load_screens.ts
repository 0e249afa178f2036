// Runs every screen folder's registration (see hosted.ts) once.
import.meta.glob("./*/register.ts", { eager: true });
