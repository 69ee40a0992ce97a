import QRCode from 'qrcode'

/** Drawing settings of the payment code: level M, 416 px wide, a quiet zone of one module. */
export const PAY_QR_OPTIONS = { errorCorrectionLevel: 'M', width: 416, margin: 1 } as const

/** The payment code text as a PNG data: address. Empty text or text too long for a code fails. */
export function renderPayQr(text: string): Promise<string> {
  return QRCode.toDataURL(text, { ...PAY_QR_OPTIONS })
}
