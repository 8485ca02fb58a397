// Toast calls of the whole front-end: toast.success / .error / .info /
// .warning(message, { description, duration, action: { label, onClick } }).
// They show in ToastContainer.
export { toast } from "sonner";

export const TOAST_DEFAULT_DURATION_MS = 4000;
export const TOAST_MAX_VISIBLE = 3;
