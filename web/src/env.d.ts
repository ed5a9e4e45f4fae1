/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  /** The main API host (and port) of the service, a build setting. */
  readonly VITE_TOVIK_MAIN_API_HOST?: string
}
