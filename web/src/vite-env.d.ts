/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_TALV_MAIL_SENDER?: string;
}
