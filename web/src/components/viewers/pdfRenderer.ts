// The PDF renderer and its worker, both shipped with the page. The renderer is loaded on first use
// and told where its worker lives before it opens any document.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url'

export type PdfRenderer = typeof import('pdfjs-dist')

let loading: Promise<PdfRenderer> | null = null

export function loadPdfRenderer(): Promise<PdfRenderer> {
  loading ??= import('pdfjs-dist').then(
    (pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = workerUrl
      return pdfjs
    },
    (err: unknown) => {
      // A failed load is not remembered: the next viewer tries again.
      loading = null
      throw err
    },
  )
  return loading
}
