import { motion } from "framer-motion";

export const APP_VERSION = "2.1.0";

export function PageFooter() {
  return (
    <motion.footer
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.6, delay: 0.4 }}
      className="mt-8 space-y-1 text-center text-xs text-theme-700/70 dark:text-neutral-400"
    >
      <p>Kelvane, a companion for VTube Studio streamers</p>
      <p data-testid="app-version">{`Version: ${APP_VERSION}`}</p>
    </motion.footer>
  );
}
